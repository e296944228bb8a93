#include "filter/linux/netlink_flow_cutter.h"

#include "filter/linux/conntrack_tuple.h"
#include "filter/linux/flow_mark.h"
#include "filter/linux/netlink_requests.h"

#include <libmnl/libmnl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <linux/inet_diag.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace halvo::filtersvc {
namespace {

// Sockets that can still carry data; a listener never belongs to an outbound flow.
constexpr std::uint32_t kConnectedStates = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 8)
    | (1u << 9) | (1u << 11); // ESTABLISHED, SYN_SENT, SYN_RECV, FIN_WAIT1/2, CLOSE_WAIT, LAST_ACK, CLOSING

struct FoundSocket {
    std::uint8_t family;
    inet_diag_sockid id;
    std::size_t flow;
};

bool isV4Mapped(const std::uint32_t address[4])
{
    return address[0] == 0 && address[1] == 0 && address[2] == htonl(0xFFFF);
}

// The flow a listed socket carries. A dual-stack socket talking to an IPv4 peer is listed with
// v4-mapped addresses, while its packets (and so its flow) are IPv4.
FlowKey flowOfSocket(std::uint8_t family, const inet_diag_sockid &id)
{
    FlowKey key;
    key.protocol = kProtocolTcp;
    key.sourcePort = ntohs(id.idiag_sport);
    key.destinationPort = ntohs(id.idiag_dport);
    if (family == AF_INET || (isV4Mapped(id.idiag_src) && isV4Mapped(id.idiag_dst))) {
        key.family = 4;
        const std::size_t word = family == AF_INET ? 0 : 3;
        std::memcpy(key.source.data(), &id.idiag_src[word], 4);
        std::memcpy(key.destination.data(), &id.idiag_dst[word], 4);
    } else {
        key.family = 6;
        std::memcpy(key.source.data(), id.idiag_src, 16);
        std::memcpy(key.destination.data(), id.idiag_dst, 16);
    }
    return key;
}

void putSocketRequest(nlmsghdr *message, std::uint16_t type, std::uint8_t family, const inet_diag_sockid *id)
{
    message->nlmsg_type = type;
    auto *request = static_cast<inet_diag_req_v2 *>(mnl_nlmsg_put_extra_header(message, sizeof(inet_diag_req_v2)));
    request->sdiag_family = family;
    request->sdiag_protocol = IPPROTO_TCP;
    request->idiag_states = kConnectedStates;
    if (id)
        request->id = *id; // its cookie included: only that very socket matches
}

void putMarkUpdate(nlmsghdr *message, const FlowKey &key)
{
    message->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_NEW; // without NLM_F_CREATE: update only
    auto *header = static_cast<nfgenmsg *>(mnl_nlmsg_put_extra_header(message, sizeof(nfgenmsg)));
    header->nfgen_family = key.family == 4 ? AF_INET : AF_INET6;
    header->version = NFNETLINK_V0;
    header->res_id = 0;
    std::unique_ptr<nf_conntrack, decltype(&nfct_destroy)> ct(nfct_new(), nfct_destroy);
    setOriginalTuple(ct.get(), key);
    nfct_set_attr_u32(ct.get(), ATTR_MARK, static_cast<std::uint32_t>(FlowMark::Drop));
    nfct_nlmsg_build(message, ct.get());
    mnl_attr_put_u32(message, CTA_MARK_MASK, htonl(kFlowMarkMask));
}

} // namespace

std::vector<bool> NetlinkFlowCutter::destroySockets(std::span<const FlowKey> flows, std::string &error)
{
    std::vector<bool> destroyed(flows.size(), false);
    std::unordered_map<FlowKey, std::size_t, FlowKeyHash> tcpFlows;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        if (flows[i].protocol == kProtocolTcp)
            tcpFlows.emplace(flows[i], i);
    }
    if (_socketDestroy == SocketDestroy::Skip || tcpFlows.empty())
        return destroyed;

    // Destroying by tuple alone could hit a listener on the same local port once the flow's own
    // socket is gone: list the sockets and destroy exactly the ones found, by cookie.
    std::vector<FoundSocket> found;
    for (std::uint8_t family : {std::uint8_t(AF_INET), std::uint8_t(AF_INET6)}) {
        auto listed = dump(
            NETLINK_SOCK_DIAG,
            [family](nlmsghdr *message, std::size_t) { putSocketRequest(message, SOCK_DIAG_BY_FAMILY, family, nullptr); },
            [&](const nlmsghdr *message) {
                if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                    return;
                const auto *socket = static_cast<const inet_diag_msg *>(mnl_nlmsg_get_payload(message));
                const auto flow = tcpFlows.find(flowOfSocket(socket->idiag_family, socket->id));
                if (flow != tcpFlows.end())
                    found.push_back({socket->idiag_family, socket->id, flow->second});
            });
        if (!listed && error.empty())
            error = "cannot list TCP sockets: " + listed.error().detail;
    }
    auto answers = requestEach(NETLINK_SOCK_DIAG, found.size(), [&found](nlmsghdr *message, std::size_t i) {
        putSocketRequest(message, SOCK_DESTROY, found[i].family, &found[i].id);
    });
    if (!answers) {
        if (error.empty())
            error = "cannot destroy sockets: " + answers.error().detail;
        return destroyed;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const int answer = (*answers)[i];
        if (answer == 0) {
            destroyed[found[i].flow] = true;
        } else if (answer == EOPNOTSUPP) {
            _socketDestroy = SocketDestroy::Skip; // a kernel built without INET_DIAG_DESTROY
        } else if (answer != ENOENT && error.empty()) {
            error = std::string("cannot destroy a socket: ") + std::strerror(answer);
        }
    }
    return destroyed;
}

CutResult NetlinkFlowCutter::cut(std::span<const FlowKey> flows)
{
    CutResult result;
    // Sockets first: their reset must still pass on its way to the server, which the drop mark
    // would refuse.
    const std::vector<bool> destroyed = destroySockets(flows, result.error);
    auto answers = requestEach(NETLINK_NETFILTER, flows.size(),
                               [flows](nlmsghdr *message, std::size_t i) { putMarkUpdate(message, flows[i]); });
    result.outcomes.resize(flows.size(), CutOutcome::Failed);
    if (!answers && result.error.empty())
        result.error = "cannot mark flows dropped: " + answers.error().detail;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const int answer = answers ? (*answers)[i] : -1;
        if (answer == 0 || destroyed[i]) {
            result.outcomes[i] = CutOutcome::Cut;
        } else if (answer == ENOENT) {
            result.outcomes[i] = CutOutcome::Gone;
        } else if (result.error.empty() && answer > 0) {
            result.error = std::string("cannot mark a flow dropped: ") + std::strerror(answer);
        }
    }
    return result;
}

} // namespace halvo::filtersvc
