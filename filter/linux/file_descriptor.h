/*
 * Holds one descriptor and closes it in the destructor or when a move assignment replaces it.
 * Moves hand it over and leave the source at -1, and copies are deleted, so exactly one object
 * closes it.
 */
#pragma once
// Owns one file descriptor and closes it.

#include <unistd.h>

#include <utility>

namespace halvo::filtersvc {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : _fd(fd) {}
    ~FileDescriptor()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    FileDescriptor(FileDescriptor &&other) noexcept : _fd(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            if (_fd >= 0)
                ::close(_fd);
            _fd = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return _fd; }
    // Gives the descriptor up without closing it: the object then holds -1, and its destructor
    // does nothing.
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

} // namespace halvo::filtersvc
