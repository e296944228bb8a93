#pragma once

#include "filter/filter_log.h"
#include "filter/filter_state.h"
#include "filter/verdicts.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvo::filter {

// The verdict for the first outbound bytes of a peeked flow, from its TLS server name: resolver
// hosts and blocked domains are dropped, everything else (no name found included) passes.
// Only the first kPeekOutboundBytes bytes count; a hello cut into several TLS records is read
// whole. Writes the log lines; never fails.
DataVerdict handleOutboundData(std::span<const std::uint8_t> bytes, const FilterState &state,
                               FilterLog &log);

// The server name those bytes carry, as the verdict reads it.
std::optional<std::string> serverNameOfFirstBytes(std::span<const std::uint8_t> bytes);

// The same rules for a server name already read: resolver hosts and blocked domains are dropped.
// Writes the drop lines, not the "SNI=" line.
DataVerdict judgeServerName(std::string_view name, const FilterState &state, FilterLog &log);

} // namespace halvo::filter
