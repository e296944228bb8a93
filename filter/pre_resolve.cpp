#include "filter/pre_resolve.h"

#include "filter/canonical_host.h"
#include "filter/host_tables.h"

namespace halvo::filter {
namespace {

void addAll(StringSet &set, std::vector<std::string> addresses)
{
    for (std::string &address : addresses)
        set.insert(std::move(address));
}

} // namespace

StringSet preResolveBlockedDomains(const std::vector<std::string> &domains,
                                   AddressResolver &resolver)
{
    StringSet addresses;
    for (const std::string &domain : domains) {
        const std::string name = canonicalHost(domain);
        if (name.empty() || unresolvedDomains().contains(name))
            continue;
        addAll(addresses, resolver.lookupAddresses(name));
        if (!name.starts_with("www."))
            addAll(addresses, resolver.lookupAddresses("www." + name));
    }
    return addresses;
}

} // namespace halvo::filter
