#pragma once
// The domain rule as a literal scan over the list, every entry brought into canonical form as
// it is compared: the reference the indexed rule must always agree with.

#include "filter/canonical_host.h"
#include "filter/host_tables.h"
#include "filter/idna_host.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvo::filter::testing {

inline bool equalsOrEndsWithDotted(std::string_view host, std::string_view entry)
{
    return host == entry
        || (host.size() > entry.size() && host.ends_with(entry)
            && host[host.size() - entry.size() - 1] == '.');
}

inline bool isBlockedHostLinear(std::string_view host, const std::vector<std::string> &domains)
{
    const std::string n = matchableHost(canonicalHost(host));
    if (n.empty())
        return false;
    for (const std::string &exempt : neverBlockedHosts()) {
        if (equalsOrEndsWithDotted(n, exempt))
            return false;
    }
    for (const std::string &domain : domains) {
        const std::optional<std::string> dn = asciiHost(canonicalHost(domain));
        if (dn && !dn->empty() && equalsOrEndsWithDotted(n, *dn))
            return true;
    }
    return false;
}

} // namespace halvo::filter::testing
