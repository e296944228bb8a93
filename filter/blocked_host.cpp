/*
 * Applies the domain rule to a host as received: the host is canonicalised, passed through
 * matchableHost, then judged by isBlockedCanonicalHost.
 */
#include "filter/blocked_host.h"

#include "filter/canonical_host.h"
#include "filter/host_tables.h"
#include "filter/idna_host.h"

namespace halvo::filter {

bool isBlockedHost(std::string_view host, const FilterState &state)
{
    return isBlockedCanonicalHost(matchableHost(canonicalHost(host)), state);
}

bool isBlockedCanonicalHost(std::string_view canonicalHost, const FilterState &state)
{
    // Empty and never-blocked hosts are allowed before the domain index is consulted.
    if (canonicalHost.empty() || isNeverBlockedHost(canonicalHost))
        return false;
    return state.domainIndex().matches(canonicalHost);
}

} // namespace halvo::filter
