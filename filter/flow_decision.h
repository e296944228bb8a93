#pragma once

#include "filter/filter_log.h"
#include "filter/filter_state.h"
#include "filter/flow_info.h"
#include "filter/verdicts.h"

namespace halvo::filter {

// The verdict for a new flow: address rule, encrypted-DNS hosts, domain rule, then for nameless
// socket flows the QUIC rule (datagrams to port 443, unless their first datagram is seen and is
// no QUIC handshake) or a peek at the outbound bytes. Writes the flow's log lines.
// Never blocks and never fails.
FlowVerdict handleNewFlow(const FlowInfo &flow, const FilterState &state, FilterLog &log);

} // namespace halvo::filter
