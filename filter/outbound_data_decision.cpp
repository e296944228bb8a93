/*
 * Decides whether a peeked outbound flow may go on, from the TLS server name in its first bytes.
 * handleOutboundData cuts the bytes to kPeekOutboundBytes, gathers the handshake records, parses
 * the ClientHello, and passes any name to judgeServerName. judgeServerName canonicalises the name
 * once and checks the DoH table before the blocked-host table. Every path ends in Allow or Drop,
 * and a flow with no name found is allowed.
 */
#include "filter/outbound_data_decision.h"

#include "filter/blocked_host.h"
#include "filter/canonical_host.h"
#include "filter/handshake_records.h"
#include "filter/host_tables.h"
#include "filter/idna_host.h"
#include "filter/server_name_parser.h"

#include <algorithm>
#include <string>

namespace halvo::filter {

DataVerdict handleOutboundData(std::span<const std::uint8_t> bytes, const FilterState &state,
                               FilterLog &log)
{
    const std::optional<std::string> name = serverNameOfFirstBytes(bytes);
    if (!name) {
        // The count logged is what was looked at, so 10000 bytes log as 4096.
        log.write("peek: no SNI in " + std::to_string(std::min(bytes.size(), kPeekOutboundBytes)) + " bytes");
        return DataVerdict::Allow;
    }
    log.write("SNI=" + *name);
    return judgeServerName(*name, state, log);
}

std::optional<std::string> serverNameOfFirstBytes(std::span<const std::uint8_t> bytes)
{
    const auto peeked = bytes.first(std::min(bytes.size(), kPeekOutboundBytes));
    std::vector<std::uint8_t> gathered;
    return serverNameFromClientHello(gatherHandshakeRecords(peeked, gathered));
}

DataVerdict judgeServerName(std::string_view name, const FilterState &state, FilterLog &log)
{
    const std::string canonical = matchableHost(canonicalHost(name));
    if (isDohHost(canonical)) {
        log.write("DROP doh sni=" + std::string(name));
        return DataVerdict::Drop;
    }
    if (isBlockedCanonicalHost(canonical, state)) {
        log.write("BLOCKED sni=" + std::string(name));
        return DataVerdict::Drop;
    }
    return DataVerdict::Allow;
}

} // namespace halvo::filter
