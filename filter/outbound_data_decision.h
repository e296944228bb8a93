#pragma once

#include "filter/filter_log.h"
#include "filter/filter_state.h"
#include "filter/verdicts.h"

#include <cstdint>
#include <span>

namespace halvo::filter {

// The verdict for the first outbound bytes of a peeked flow, from its TLS server name: resolver
// hosts and blocked domains are dropped, everything else (no name found included) passes.
// Only the first kPeekOutboundBytes bytes count; a hello cut into several TLS records is read
// whole. Writes the log lines; never fails.
DataVerdict handleOutboundData(std::span<const std::uint8_t> bytes, const FilterState &state,
                               FilterLog &log);

} // namespace halvo::filter
