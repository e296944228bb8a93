#pragma once

#include "filter/filter_state.h"

#include <string_view>

namespace halvo::filter {

// The domain rule for a host as received: never-blocked hosts first, then the block list by
// whole labels (entry a.b blocks a.b and x.a.b, not xa.b).
bool isBlockedHost(std::string_view host, const FilterState &state);

// The same rule for a host already in canonical form, as matchableHost gives it.
bool isBlockedCanonicalHost(std::string_view canonicalHost, const FilterState &state);

} // namespace halvo::filter
