#pragma once
// ConntrackWatch over ctnetlink: a socket on the destroy-event group with a kernel-side filter
// that lets through only flows whose mark says allowed (a busy machine ends many flows the
// service never remembered), and dumps filtered by the same mark.
// Owned by the service; loop thread only.

#include "filter/linux/conntrack_watch.h"

#include <vector>

struct mnl_socket;

namespace halvo::filtersvc {

class NetlinkConntrackWatch final : public ConntrackWatch {
public:
    NetlinkConntrackWatch() = default;
    ~NetlinkConntrackWatch() override;
    NetlinkConntrackWatch(const NetlinkConntrackWatch &) = delete;
    NetlinkConntrackWatch &operator=(const NetlinkConntrackWatch &) = delete;

    // ConntrackWatch
    Result<ConntrackEvents> start() override;
    int fd() const override;
    Result<Ended> takeEnded() override;
    Result<std::vector<FlowKey>> listAllowed() override;

private:
    mnl_socket *_events = nullptr;
    std::vector<char> _buffer; // for a batch of events
};

} // namespace halvo::filtersvc
