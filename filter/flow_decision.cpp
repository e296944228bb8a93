/*
 * Decides a new flow's verdict in a fixed order. A socket flow to a blocked address is dropped
 * first; then a named flow is dropped if its canonical host is a DoH host or on the block list,
 * and allowed otherwise. A nameless socket flow is logged, then either dropped as QUIC or given
 * PeekOutbound; any other flow is allowed.
 */
#include "filter/flow_decision.h"

#include "filter/blocked_host.h"
#include "filter/canonical_host.h"
#include "filter/flow_host_name.h"
#include "filter/host_tables.h"
#include "filter/idna_host.h"

#include <string>
#include <string_view>

namespace halvo::filter {
namespace {

constexpr std::int32_t kUdpProtocol = 17;
constexpr std::int32_t kDatagramSocket = 2;

bool isDatagramFlow(const FlowInfo &flow)
{
    return flow.socketProtocol == kUdpProtocol || flow.socketType == kDatagramSocket;
}

FlowVerdict judgeNamelessSocketFlow(const FlowInfo &flow, FilterLog &log)
{
    const std::string_view ip = flow.endpointHost ? std::string_view(*flow.endpointHost) : "?";
    const std::string_view port = flow.endpointPort ? std::string_view(*flow.endpointPort) : "";
    // Built in one string: this line is written for every new flow without a name.
    std::string line;
    line.reserve(64);
    line += "flow proto=";
    line += std::to_string(flow.socketProtocol);
    line += " type=";
    line += std::to_string(flow.socketType);
    line += " port=";
    line += port;
    line += " ip=";
    line += ip;
    log.write(line);
    // Drops when the flow is UDP by protocol or socket type, its port text is exactly "443", and
    // its first datagram is of any kind but Other.
    if (isDatagramFlow(flow) && port == "443" && flow.firstDatagram != FirstDatagram::Other) {
        log.write("DROP quic udp/443 ip=" + std::string(ip));
        return FlowVerdict::Drop;
    }
    return FlowVerdict::PeekOutbound;
}

} // namespace

FlowVerdict handleNewFlow(const FlowInfo &flow, const FilterState &state, FilterLog &log)
{
    // The emptiness check skips the lookup when no addresses are blocked, and flows without an
    // endpoint host never match.
    if (!state.blockedIPs().empty() && flow.isSocketFlow && flow.endpointHost
        && state.blockedIPs().contains(*flow.endpointHost)) {
        log.write("BLOCKED ip=" + *flow.endpointHost);
        return FlowVerdict::Drop;
    }
    const std::string_view host = flowHostName(flow).value_or(std::string_view{});
    if (!host.empty()) {
        const std::string canonical = matchableHost(canonicalHost(host));
        // DoH hosts are dropped even when they are absent from the block list.
        if (isDohHost(canonical)) {
            log.write("DROP doh host=" + std::string(host));
            return FlowVerdict::Drop;
        }
        if (isBlockedCanonicalHost(canonical, state)) {
            log.write("BLOCKED host=" + std::string(host));
            return FlowVerdict::Drop;
        }
        return FlowVerdict::Allow;
    }
    if (flow.isSocketFlow)
        return judgeNamelessSocketFlow(flow, log);
    return FlowVerdict::Allow;
}

} // namespace halvo::filter
