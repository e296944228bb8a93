#include "filter/flow_host_name.h"

#include "filter/unicode_text.h"

#include <arpa/inet.h>

#include <string>

namespace halvo::filter {
namespace {

// IPv6 text holds the hex letters a–f, so the letter test alone would take an address like
// 2606:4700::6810:84e5 for a host name and spare the flow the QUIC rule and the peek.
bool isNumericAddress(std::string_view host)
{
    // A scoped address (fe80::1%eth0) is judged without its zone.
    const std::string address(host.substr(0, host.find('%')));
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1
        || inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

} // namespace

std::optional<std::string_view> flowHostName(const FlowInfo &flow)
{
    if (flow.isSocketFlow) {
        if (flow.remoteHostname && !flow.remoteHostname->empty())
            return *flow.remoteHostname;
        if (flow.endpointHost && !flow.endpointHost->empty()
            && detail::containsLetter(*flow.endpointHost) && !isNumericAddress(*flow.endpointHost))
            return *flow.endpointHost;
    }
    if (flow.urlHost)
        return *flow.urlHost;
    return std::nullopt;
}

} // namespace halvo::filter
