/*
 * Writes files so that after a crash the target holds either its old or its new content, and reads
 * files whole. A write runs relative to an open directory: it creates a uniquely named temporary
 * beside the target with O_EXCL, sets its mode, writes everything, fsyncs, closes, runs the
 * optional hook, renames over the target and fsyncs the directory. A failure at any step up to and
 * including the rename unlinks the temporary. Reads give an empty optional for a missing file, and
 * the directory-relative read can refuse symbolic links and non-regular files.
 */
#include "filter/linux/durable_file.h"

#include "filter/linux/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::filtersvc {
namespace {

// Every OS failure becomes ErrorCode::Io with a message of the form "what path: strerror text".
Unexpected<Error> osError(const std::string &what, const std::string &path, int error)
{
    return fail(ErrorCode::Io, what + " " + path + ": " + std::strerror(error));
}

// Examples: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string directoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The part after the last slash: "a/b" gives "b", and a path ending in a slash gives "".
std::string nameOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<FileDescriptor> openDirectoryOf(const std::string &path)
{
    const std::string directory = directoryOf(path);
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return osError("cannot open directory", directory, errno);
    return fd;
}

// mkostemp has no *at form; O_EXCL with a random suffix does the same within the directory.
Result<std::pair<FileDescriptor, std::string>> createTemporary(int directoryFd, const std::string &name, unsigned mode,
                                                               const std::string &shownPath)
{
    // One generator per thread, seeded once from random_device, so concurrent writers never share
    // its state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Only a name clash (EEXIST) is retried, with a fresh suffix; any other error returns at once,
    // and 64 clashes in a row also give up.
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[17];
        // Sixteen hex digits plus the NUL fill the 17-byte buffer exactly.
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        std::string temporary = name + ".tmp-" + suffix;
        FileDescriptor fd(::openat(directoryFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   mode));
        if (fd.get() >= 0)
            return std::pair(std::move(fd), std::move(temporary));
        if (errno != EEXIST)
            return osError("cannot create", shownPath + ".tmp-…", errno);
    }
    return fail(ErrorCode::Io, "cannot create a temporary file beside " + shownPath);
}

// Reads to end of file, retrying on EINTR; the result is always present, and an empty file gives
// an empty string.
Result<std::optional<std::string>> readAll(int fd, const std::string &shownPath)
{
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return osError("cannot read", shownPath, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, std::size_t(n));
    }
    return std::optional<std::string>(std::move(content));
}

} // namespace

namespace detail {

// The temporary's name is joined to the shown path's directory, so error messages point to where
// the temporary actually is.
Result<void> writeFileDurablyAt(int directoryFd, const std::string &name, const std::string &content,
                                const DurableWriteOptions &options, const std::string &shownPath)
{
    auto created = createTemporary(directoryFd, name, options.mode, shownPath);
    if (!created)
        return fail(created.error().code, created.error().detail);
    auto &[file, temporary] = *created;
    const std::string shownTemporary = directoryOf(shownPath) + "/" + temporary;
    // Unlinks the temporary before reporting, so a failed write leaves the target and its
    // directory as they were.
    const auto abandon = [&](const std::string &what, int error) {
        ::unlinkat(directoryFd, temporary.c_str(), 0);
        return osError(what, shownTemporary, error);
    };
    // The mode given to openat is narrowed by the umask.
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
    // release hands the descriptor to close so FileDescriptor does not close it a second time; a
    // failing close can report a write error that was deferred.
    if (::close(file.release()) != 0)
        return abandon("cannot close", errno);
    if (options.beforeRename)
        options.beforeRename();
    if (::renameat(directoryFd, temporary.c_str(), directoryFd, name.c_str()) != 0)
        return abandon("cannot rename over " + shownPath + " from", errno);
    // Only the directory fsync makes the rename itself survive a power loss; if it fails, the new
    // content is already in place and there is no temporary left to remove.
    if (::fsync(directoryFd) != 0)
        return osError("cannot sync directory", directoryOf(shownPath), errno);
    return {};
}

// With Follow the file is opened plainly. With Refuse, O_NOFOLLOW makes a symbolic link fail with
// ELOOP, which is reported as PermissionDenied. A missing file gives an empty optional in both
// cases.
Result<std::optional<std::string>> readFileAt(int directoryFd, const std::string &name, LinkPolicy links,
                                              const std::string &shownPath)
{
    // O_NONBLOCK: a FIFO planted in place of the file must not hang the reader.
    const int flags = O_RDONLY | O_CLOEXEC | (links == LinkPolicy::Refuse ? O_NOFOLLOW | O_NONBLOCK : 0);
    FileDescriptor file(::openat(directoryFd, name.c_str(), flags));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        if (errno == ELOOP && links == LinkPolicy::Refuse)
            return fail(ErrorCode::PermissionDenied, shownPath + " is a symbolic link; it is not followed");
        return osError("cannot open", shownPath, errno);
    }
    if (links == LinkPolicy::Refuse) {
        struct stat info{};
        if (::fstat(file.get(), &info) != 0)
            return osError("cannot stat", shownPath, errno);
        // Directories, FIFOs, devices and sockets are all refused, so only regular files are read.
        if (!S_ISREG(info.st_mode))
            return fail(ErrorCode::PermissionDenied, shownPath + " is not a regular file");
        // Read blocking from here on.
        ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    }
    return readAll(file.get(), shownPath);
}

} // namespace detail

// Splits the path into its directory and its last name; errors still show the full path.
Result<void> writeFileDurably(const std::string &path, const std::string &content, const DurableWriteOptions &options)
{
    auto directory = openDirectoryOf(path);
    if (!directory)
        return fail(directory.error().code, directory.error().detail);
    return detail::writeFileDurablyAt(directory->get(), nameOf(path), content, options, path);
}

// Unlike readFileAt with Refuse, this follows links and does not check what kind of file it opens.
Result<std::optional<std::string>> readFile(const std::string &path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return osError("cannot open", path, errno);
    }
    return readAll(file.get(), path);
}

} // namespace halvo::filtersvc
