#pragma once
// Cuts flows through the kernel's netlink interfaces. A TCP flow's local socket is destroyed
// first (sock_diag SOCK_DESTROY: the client's next call fails with ECONNABORTED, a blocked read
// wakes at once, and the server gets a reset), found by an exact listing so that no other
// socket is ever hit. Then every flow's conntrack mark becomes the drop decision (ctnetlink,
// masked: other mark bits are kept), so the rules refuse whatever the flow still sends: a TCP
// reset to the client, an ICMP error for UDP. Kernels without SOCK_DESTROY get the marks only.
// Owned by the service; loop thread only.

#include "filter/linux/flow_cutter.h"

namespace halvo::filtersvc {

enum class SocketDestroy { Use, Skip };

class NetlinkFlowCutter final : public FlowCutter {
public:
    explicit NetlinkFlowCutter(SocketDestroy socketDestroy = SocketDestroy::Use) : _socketDestroy(socketDestroy) {}

    // FlowCutter
    CutResult cut(std::span<const FlowKey> flows) override;

private:
    // Per flow: whether its TCP socket was destroyed.
    std::vector<bool> destroySockets(std::span<const FlowKey> flows, std::string &error);

    SocketDestroy _socketDestroy;
};

} // namespace halvo::filtersvc
