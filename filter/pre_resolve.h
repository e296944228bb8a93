#pragma once

#include "filter/address_resolver.h"
#include "filter/string_set.h"

#include <string>
#include <vector>

namespace halvo::filter {

// The addresses of the listed domains and of their "www." forms, looked up through `resolver`
// (canonical form; empty entries and unresolvedDomains() skipped). Blocks until every lookup
// has answered; up to kMaxParallelLookups run at once, so `resolver` is called from several
// threads.
StringSet preResolveBlockedDomains(const std::vector<std::string> &domains,
                                   AddressResolver &resolver);

} // namespace halvo::filter
