#include "filter/linux/durable_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace halvo::filtersvc {
namespace {

Unexpected<Error> osError(const std::string &what, const std::string &path, int error)
{
    return fail(ErrorCode::Io, what + " " + path + ": " + std::strerror(error));
}

std::string directoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return _fd; }
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

} // namespace

Result<void> writeFileDurably(const std::string &path, const std::string &content, const DurableWriteOptions &options)
{
    std::string temporary = path + ".tmp-XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        return osError("cannot create", temporary, errno);
    const auto abandon = [&temporary](const std::string &what, int error) {
        ::unlink(temporary.c_str());
        return osError(what, temporary, error);
    };
    if (::fchmod(file.get(), options.mode) != 0)
        return abandon("cannot set mode of", errno);
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("cannot write", errno);
        }
        written += std::size_t(n);
    }
    if (::fsync(file.get()) != 0)
        return abandon("cannot sync", errno);
    if (::close(file.release()) != 0)
        return abandon("cannot close", errno);
    if (options.beforeRename)
        options.beforeRename();
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return abandon("cannot rename over " + path + " from", errno);
    const std::string directory = directoryOf(path);
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0)
        return osError("cannot sync directory", directory, errno);
    return {};
}

Result<std::optional<std::string>> readFile(const std::string &path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return osError("cannot open", path, errno);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return osError("cannot read", path, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, std::size_t(n));
    }
    return std::optional<std::string>(std::move(content));
}

} // namespace halvo::filtersvc
