#pragma once
// What the service has decided since it started, for the status request. Written on the
// verdict loop's thread only.

#include <array>
#include <cstdint>
#include <string_view>

namespace halvo::filtersvc {

// The rules a provider decision can come from, as the status request names them.
inline constexpr std::array<std::string_view, 8> kRuleNames = {
    "address", "resolverHost", "blockedHost", "quic", "resolverServerName", "blockedServerName", "noServerName",
    "serverNameSeen"};

struct DecisionCounters {
    std::uint64_t flowsJudged = 0;   // new-flow decisions of the provider
    std::uint64_t allowed = 0;       // flows that ended allowed (at once or after a peek)
    std::uint64_t dropped = 0;       // flows that ended dropped
    std::uint64_t peeked = 0;        // outbound-data decisions
    std::uint64_t cachedDrops = 0;   // retries of a dropped SYN or datagram answered from the cache
    std::uint64_t passedUnjudged = 0; // queued while no provider was running
    std::uint64_t unparsed = 0;      // packets the service could not read; they pass
    std::uint64_t logLinesDropped = 0; // log lines the log did not take in time (it is never waited for)
    std::array<std::uint64_t, kRuleNames.size()> byRule{}; // indexed like kRuleNames
};

} // namespace halvo::filtersvc
