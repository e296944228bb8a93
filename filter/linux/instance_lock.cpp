/*
 * Opens or creates the lock file and takes a non-blocking exclusive flock, retrying only on EINTR.
 * The locked descriptor moves into the returned InstanceLock, which holds the lock for its
 * lifetime.
 */
#include "filter/linux/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace halvo::filtersvc {

Result<InstanceLock> InstanceLock::acquire(const std::string &lockPath)
{
    // O_NOFOLLOW refuses a symbolic link at the path.
    FileDescriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return fail(ErrorCode::Io, "cannot open lock file " + lockPath + ": " + std::strerror(errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return fail(ErrorCode::Unavailable, "lock file " + lockPath + " is held by another process");
        return fail(ErrorCode::Io, "cannot lock " + lockPath + ": " + std::strerror(errno));
    }
    return InstanceLock(std::move(fd));
}

} // namespace halvo::filtersvc
