#pragma once
// One `serve` per control socket and per state directory: a second one would remove the live
// rules at start and take over the socket while the first goes on believing it filters. Each
// holds an exclusive flock on a lock file beside what it owns, for as long as it runs (the
// kernel drops the lock when the process dies, so a crash leaves nothing to clean up).

#include "common/result.h"
#include "filter/linux/file_descriptor.h"

#include <string>

namespace halvo::filtersvc {

class InstanceLock {
public:
    // Fails with ErrorCode::Unavailable when another process holds the lock.
    [[nodiscard]] static Result<InstanceLock> acquire(const std::string &lockPath);

private:
    explicit InstanceLock(FileDescriptor fd) : _fd(std::move(fd)) {}
    FileDescriptor _fd;
};

} // namespace halvo::filtersvc
