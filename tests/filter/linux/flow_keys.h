/*
 * Builds FlowKey values from address text so tests can write flows readably. The family is chosen
 * by whether the source text contains a colon, and inet_pton writes both addresses into the key's
 * byte arrays using that family. tlsFlow picks a source address of the same family as the
 * destination, so the two addresses always match.
 */
#pragma once
// FlowKeys written as text, for tests.

#include "filter/linux/flow_key.h"

#include <arpa/inet.h>
#include <string>

namespace halvo::filtersvc::test {

inline FlowKey flowKey(const std::string &source, std::uint16_t sourcePort, const std::string &destination,
                       std::uint16_t destinationPort, std::uint8_t protocol = kProtocolTcp)
{
    FlowKey key;
    // Only the source text decides the family. The destination is then parsed with that same
    // family.
    key.family = source.find(':') == std::string::npos ? 4 : 6;
    key.protocol = protocol;
    key.sourcePort = sourcePort;
    key.destinationPort = destinationPort;
    const int af = key.family == 4 ? AF_INET : AF_INET6;
    ::inet_pton(af, source.c_str(), key.source.data());
    ::inet_pton(af, destination.c_str(), key.destination.data());
    return key;
}

// A TCP flow from port `sourcePort` of 192.0.2.1 to `destination`:443.
inline FlowKey tlsFlow(std::uint16_t sourcePort, const std::string &destination = "192.0.2.2")
{
    // A destination containing a colon gets an IPv6 source, so both addresses of the key share a
    // family.
    return flowKey(destination.find(':') == std::string::npos ? "192.0.2.1" : "2001:db8::1", sourcePort, destination, 443);
}

} // namespace halvo::filtersvc::test
