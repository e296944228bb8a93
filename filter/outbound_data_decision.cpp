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
    const auto peeked = bytes.first(std::min(bytes.size(), kPeekOutboundBytes));
    std::vector<std::uint8_t> gathered;
    const std::optional<std::string> name = serverNameFromClientHello(gatherHandshakeRecords(peeked, gathered));
    if (!name) {
        log.write("peek: no SNI in " + std::to_string(peeked.size()) + " bytes");
        return DataVerdict::Allow;
    }
    log.write("SNI=" + *name);
    const std::string canonical = matchableHost(canonicalHost(*name));
    if (isDohHost(canonical)) {
        log.write("DROP doh sni=" + *name);
        return DataVerdict::Drop;
    }
    if (isBlockedCanonicalHost(canonical, state)) {
        log.write("BLOCKED sni=" + *name);
        return DataVerdict::Drop;
    }
    return DataVerdict::Allow;
}

} // namespace halvo::filter
