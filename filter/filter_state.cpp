/*
 * Builds the state, indexing the moved-in domain list once.
 */
#include "filter/filter_state.h"

namespace halvo::filter {

// The index reads _blockedDomains, which is declared and so initialised before it.
FilterState::FilterState(std::vector<std::string> blockedDomains, StringSet blockedIPs)
    : _blockedDomains(std::move(blockedDomains))
    , _blockedIPs(std::move(blockedIPs))
    , _domainIndex(_blockedDomains)
{
}

} // namespace halvo::filter
