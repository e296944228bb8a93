#include "filter/blocked_host.h"

#include "filter/canonical_host.h"
#include "filter/host_tables.h"

namespace halvo::filter {

bool isBlockedHost(std::string_view host, const FilterState &state)
{
    const std::string canonical = canonicalHost(host);
    if (canonical.empty() || isNeverBlockedHost(canonical))
        return false;
    return state.domainIndex().matches(canonical);
}

} // namespace halvo::filter
