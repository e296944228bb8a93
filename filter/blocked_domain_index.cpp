#include "filter/blocked_domain_index.h"

#include "filter/canonical_host.h"

namespace halvo::filter {

BlockedDomainIndex::BlockedDomainIndex(const std::vector<std::string> &domains)
{
    _entries.reserve(domains.size());
    for (const std::string &domain : domains) {
        std::string entry = canonicalHost(domain);
        if (!entry.empty())
            _entries.insert(std::move(entry));
    }
}

bool BlockedDomainIndex::matches(std::string_view canonicalHost) const
{
    if (_entries.empty() || canonicalHost.empty())
        return false;
    // "host ends with '.' + entry" holds exactly when entry is the text after one of the host's
    // dots, so the host itself and the text after each dot are the only candidates.
    std::string_view suffix = canonicalHost;
    while (true) {
        if (_entries.contains(suffix))
            return true;
        const auto dot = suffix.find('.');
        if (dot == std::string_view::npos)
            return false;
        suffix.remove_prefix(dot + 1);
    }
}

} // namespace halvo::filter
