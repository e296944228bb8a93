#include "filter/pre_resolve.h"

#include "common/for_each_index_in_parallel.h"
#include "filter/canonical_host.h"
#include "filter/host_tables.h"

namespace halvo::filter {
namespace {

// Every name to look up: each listed domain and its "www." form, in list order.
std::vector<std::string> namesToLookUp(const std::vector<std::string> &domains)
{
    std::vector<std::string> names;
    names.reserve(2 * domains.size());
    for (const std::string &domain : domains) {
        const std::string name = canonicalHost(domain);
        if (name.empty() || unresolvedDomains().contains(name))
            continue;
        names.push_back(name);
        if (!name.starts_with("www."))
            names.push_back("www." + name);
    }
    return names;
}

} // namespace

StringSet preResolveBlockedDomains(const std::vector<std::string> &domains,
                                   AddressResolver &resolver)
{
    const std::vector<std::string> names = namesToLookUp(domains);
    std::vector<std::vector<std::string>> answers(names.size());
    forEachIndexInParallel(names.size(), kMaxParallelLookups,
                           [&](std::size_t i) { answers[i] = resolver.lookupAddresses(names[i]); });
    StringSet addresses;
    for (std::vector<std::string> &answer : answers) {
        for (std::string &address : answer)
            addresses.insert(std::move(address));
    }
    return addresses;
}

} // namespace halvo::filter
