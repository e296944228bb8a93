#include "filter/linux/netlink_conntrack_watch.h"

#include "filter/linux/conntrack_tuple.h"
#include "filter/linux/durable_file.h"
#include "filter/linux/flow_mark.h"
#include "filter/linux/netlink_requests.h"

#include <libmnl/libmnl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>

namespace halvo::filtersvc {
namespace {

// Events arrive in bursts when many flows end at once (a browser closing its tabs); a large
// buffer makes losing them, and the listing that follows, rare.
constexpr int kEventBufferBytes = 8 * 1024 * 1024;
constexpr std::size_t kBatch = 64;
constexpr std::size_t kEventBytes = 8192; // an event is a few hundred bytes

const nfct_filter_dump_mark kAllowedMark{static_cast<std::uint32_t>(FlowMark::Allow), kFlowMarkMask};

// 0 switches events off in this namespace; 1 and 2 (sent while someone listens) deliver them.
bool eventsSwitchedOff()
{
    auto setting = readFile("/proc/sys/net/netfilter/nf_conntrack_events");
    return setting && *setting && (*setting)->starts_with("0");
}

} // namespace

NetlinkConntrackWatch::~NetlinkConntrackWatch()
{
    if (_events)
        mnl_socket_close(_events);
}

Result<ConntrackEvents> NetlinkConntrackWatch::start()
{
    if (_events)
        return ConntrackEvents::Delivered;
    if (eventsSwitchedOff())
        return ConntrackEvents::Unavailable;
    _events = mnl_socket_open2(NETLINK_NETFILTER, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (!_events)
        return fail(ErrorCode::Io, std::string("conntrack event socket: ") + std::strerror(errno));
    if (mnl_socket_bind(_events, NF_NETLINK_CONNTRACK_DESTROY, MNL_SOCKET_AUTOPID) < 0) {
        const int error = errno;
        mnl_socket_close(_events);
        _events = nullptr;
        // A kernel without conntrack events refuses the group.
        if (error == ENOENT || error == EOPNOTSUPP || error == EPROTONOSUPPORT)
            return ConntrackEvents::Unavailable;
        return fail(ErrorCode::Io, std::string("conntrack events: ") + std::strerror(error));
    }
    const int fd = mnl_socket_get_fd(_events);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kEventBufferBytes, sizeof kEventBufferBytes) != 0)
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kEventBufferBytes, sizeof kEventBufferBytes);
    // Without the filter every ended flow of the machine is read and looked up: still correct.
    if (nfct_filter *filter = nfct_filter_create()) {
        nfct_filter_add_attr(filter, NFCT_FILTER_MARK, &kAllowedMark);
        (void)nfct_filter_set_logic(filter, NFCT_FILTER_MARK, NFCT_FILTER_LOGIC_POSITIVE);
        (void)nfct_filter_attach(fd, filter);
        nfct_filter_destroy(filter);
    }
    return ConntrackEvents::Delivered;
}

int NetlinkConntrackWatch::fd() const
{
    return _events ? mnl_socket_get_fd(_events) : -1;
}

Result<ConntrackWatch::Ended> NetlinkConntrackWatch::takeEnded()
{
    Ended ended;
    if (!_events)
        return ended;
    // Every event is a datagram of its own: read many per system call, which is most of their
    // cost when thousands of flows end at once.
    _buffer.resize(kBatch * kEventBytes);
    std::array<iovec, kBatch> parts{};
    std::array<mmsghdr, kBatch> messages{};
    for (std::size_t i = 0; i < kBatch; ++i) {
        parts[i] = {_buffer.data() + i * kEventBytes, kEventBytes};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int count = ::recvmmsg(mnl_socket_get_fd(_events), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return ended;
            if (errno == ENOBUFS) { // the kernel dropped events; the socket stays usable
                ended.eventsLost = true;
                continue;
            }
            return fail(ErrorCode::Io, std::string("conntrack events: ") + std::strerror(errno));
        }
        for (int i = 0; i < count; ++i) {
            auto *message = reinterpret_cast<const nlmsghdr *>(parts[i].iov_base);
            for (int left = int(messages[i].msg_len); mnl_nlmsg_ok(message, left);
                 message = mnl_nlmsg_next(message, &left)) {
                if ((message->nlmsg_type & 0xFF) != IPCTNL_MSG_CT_DELETE)
                    continue;
                if (auto flow = originalTupleOf(message))
                    ended.flows.push_back(*flow);
            }
        }
        if (count < int(kBatch))
            return ended;
    }
}

Result<std::vector<FlowKey>> NetlinkConntrackWatch::listAllowed()
{
    std::vector<FlowKey> flows;
    auto listed = dump(
        NETLINK_NETFILTER,
        [](nlmsghdr *message, std::size_t) {
            message->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
            auto *header = static_cast<nfgenmsg *>(mnl_nlmsg_put_extra_header(message, sizeof(nfgenmsg)));
            header->nfgen_family = AF_UNSPEC;
            header->version = NFNETLINK_V0;
            header->res_id = 0;
            std::unique_ptr<nfct_filter_dump, decltype(&nfct_filter_dump_destroy)> filter(nfct_filter_dump_create(),
                                                                                         nfct_filter_dump_destroy);
            if (filter) {
                nfct_filter_dump_set_attr(filter.get(), NFCT_FILTER_DUMP_MARK, &kAllowedMark);
                nfct_nlmsg_build_filter(message, filter.get());
            }
        },
        [&flows](const nlmsghdr *message) {
            if (auto flow = originalTupleOf(message))
                flows.push_back(*flow);
        });
    if (!listed)
        return fail(listed.error().code, "cannot list conntrack: " + listed.error().detail);
    return flows;
}

} // namespace halvo::filtersvc
