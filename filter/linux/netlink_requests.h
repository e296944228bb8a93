#pragma once
// Request/answer exchanges with the kernel over a netlink socket opened for the exchange:
// many small requests written a batch at a time, each answered by its own acknowledgement, and
// dumps. Blocking, but the kernel answers these synchronously. Any thread.

#include "common/result.h"

#include <cstddef>
#include <functional>
#include <vector>

struct nlmsghdr;

namespace halvo::filtersvc {

// Writes request i into `message`, whose header already holds its sequence number; sets the
// type and the other header fields and appends the payload.
using BuildRequest = std::function<void(nlmsghdr *message, std::size_t i)>;

// Sends `count` requests on the netlink `bus` (NETLINK_NETFILTER, NETLINK_SOCK_DIAG, ...) with
// an acknowledgement asked for each; the answer of request i is 0 when it was carried out, else
// the errno the kernel gave. An error only when the exchange itself failed.
[[nodiscard]] Result<std::vector<int>> requestEach(int bus, std::size_t count, const BuildRequest &build);

// Sends one dump request and hands every answer message to `onMessage` until the dump ends.
[[nodiscard]] Result<void> dump(int bus, const BuildRequest &build,
                                const std::function<void(const nlmsghdr *message)> &onMessage);

} // namespace halvo::filtersvc
