/*
 * Each StateDirectory call first opens the directory itself through openChecked, then works on
 * file names relative to that descriptor. The names therefore resolve inside the very directory
 * whose type, owner and mode were just checked. Reading and durable writing are done by the detail
 * helpers, and reads refuse links.
 */
#include "filter/linux/state_directory.h"

#include "filter/linux/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace halvo::filtersvc {
namespace {

Result<FileDescriptor> openChecked(const std::string &path)
{
    // O_DIRECTORY makes open fail with ENOTDIR for a non-directory, and O_NOFOLLOW makes it fail
    // with ELOOP when the last component is a symbolic link. Both cases are reported as
    // PermissionDenied.
    FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            return fail(ErrorCode::PermissionDenied, "state directory " + path + " is not a directory (a link is not followed)");
        return fail(ErrorCode::Io, "cannot open state directory " + path + ": " + std::strerror(error));
    }
    struct stat info{};
    if (::fstat(directory.get(), &info) != 0)
        return fail(ErrorCode::Io, "cannot stat state directory " + path + ": " + std::strerror(errno));
    // fstat checks the opened descriptor rather than the path again. The owner must be the
    // effective uid, and any group or other write bit is refused.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(ErrorCode::PermissionDenied, "state directory " + path + " must be owned by uid "
                                                     + std::to_string(::geteuid()) + " and writable by no one else");
    }
    return directory;
}

} // namespace

Result<std::optional<std::string>> StateDirectory::read(const std::string &name) const
{
    auto directory = openChecked(_path);
    if (!directory)
        return fail(directory.error().code, directory.error().detail);
    return detail::readFileAt(directory->get(), name, detail::LinkPolicy::Refuse, pathOf(name));
}

Result<void> StateDirectory::write(const std::string &name, const std::string &content,
                                   const DurableWriteOptions &options) const
{
    auto directory = openChecked(_path);
    if (!directory)
        return fail(directory.error().code, directory.error().detail);
    return detail::writeFileDurablyAt(directory->get(), name, content, options, pathOf(name));
}

Result<void> StateDirectory::rename(const std::string &from, const std::string &to) const
{
    auto directory = openChecked(_path);
    if (!directory)
        return fail(directory.error().code, directory.error().detail);
    // Using the same checked descriptor for both names keeps the move inside that directory.
    if (::renameat(directory->get(), from.c_str(), directory->get(), to.c_str()) != 0)
        return fail(ErrorCode::Io, "cannot move " + pathOf(from) + " to " + pathOf(to) + ": " + std::strerror(errno));
    return {};
}

} // namespace halvo::filtersvc
