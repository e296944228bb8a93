#include "filter/pre_resolve.h"

#include "common/for_each_index_in_parallel.h"
#include "filter/canonical_host.h"
#include "filter/host_tables.h"
#include "filter/idna_host.h"

namespace halvo::filter {
namespace {

// Every name to look up: each listed domain and its "www." form, in list order.
std::vector<std::string> namesToLookUp(const std::vector<std::string> &domains)
{
    std::vector<std::string> names;
    names.reserve(2 * domains.size());
    for (const std::string &domain : domains) {
        // The resolver wants A-labels; an entry that has none matches nothing and is not looked up.
        const std::optional<std::string> ascii = asciiHost(canonicalHost(domain));
        if (!ascii || ascii->empty() || unresolvedDomains().contains(*ascii))
            continue;
        const std::string &name = *ascii;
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
