#pragma once
// What the filter judges flows against: the configured domains exactly as received, the
// blocked textual addresses, and the domains' index. Immutable once built; replaced as a whole
// by each start.

#include "filter/blocked_domain_index.h"
#include "filter/string_set.h"

#include <string>
#include <vector>

namespace halvo::filter {

class FilterState {
public:
    FilterState() = default;
    FilterState(std::vector<std::string> blockedDomains, StringSet blockedIPs);

    const std::vector<std::string> &blockedDomains() const { return _blockedDomains; }
    const StringSet &blockedIPs() const { return _blockedIPs; }
    const BlockedDomainIndex &domainIndex() const { return _domainIndex; }

private:
    std::vector<std::string> _blockedDomains;
    StringSet _blockedIPs;
    BlockedDomainIndex _domainIndex;
};

} // namespace halvo::filter
