/*
 * Checks preResolveBlockedDomains, which turns a blocked-domain list into the set of addresses to
 * block by looking names up in parallel. SlowResolver answers from a fixed table and wraps each
 * lookup in a ConcurrencyProbe. That lets each case compare the address set and also check that
 * lookups overlapped without exceeding kMaxParallelLookups.
 */
#include "common/for_each_index_in_parallel.h"
#include "filter/fakes/fake_address_resolver.h"
#include "filter/pre_resolve.h"
#include "tests/common/concurrency_probe.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace halvo::filter {
namespace {

using Lines = std::vector<std::string>;

// Appends rather than writing "literal" + std::to_string(i): GCC 12 at -O3 reports a false
// -Wrestrict on that form (its insert at position 0).
std::string numbered(const char *prefix, int i, const char *suffix = "")
{
    return std::string(prefix).append(std::to_string(i)).append(suffix);
}

// A name server that takes a while to answer, from a table.
class SlowResolver final : public AddressResolver {
public:
    SlowResolver()
    {
        table.setAddresses("a.example", {"192.0.2.1", "2001:db8::1"});
        table.setAddresses("www.a.example", {"192.0.2.1", "192.0.2.2"});
        table.setAddresses("b.example", {"198.51.100.7"});
        table.setAddresses("www.c.example", {"203.0.113.3"});
        table.setAddresses("www.d.example", {"203.0.113.4"});
        table.setAddresses("www.www.d.example", {"203.0.113.99"});
        table.setAddresses("youtube.com", {"203.0.113.98"});
        for (int i = 0; i < 30; ++i)
            table.setAddresses(numbered("n", i, ".example"), {numbered("198.18.0.", i)});
    }

    // AddressResolver
    std::vector<std::string> lookupAddresses(const std::string &host) override
    {
        // Runs the table lookup inside the probe, which counts calls and tracks how many overlap.
        return probe.measure([&] { return table.lookupAddresses(host); });
    }

    FakeAddressResolver table;
    testing::ConcurrencyProbe probe;
};

struct Case {
    const char *name;
    Lines domains;
    Lines addresses;
};

Lines manyDomains()
{
    Lines domains;
    for (int i = 0; i < 30; ++i)
        domains.push_back(numbered("n", i, ".example"));
    return domains;
}

Lines manyAddresses()
{
    Lines addresses;
    for (int i = 0; i < 30; ++i)
        addresses.push_back(numbered("198.18.0.", i));
    return addresses;
}

// gtest prints a parameter through PrintTo, so a failing row is named instead of being dumped byte
// by byte.
void PrintTo(const Case &row, std::ostream *out)
{
    *out << row.name;
}

class PreResolveTest : public ::testing::TestWithParam<Case> {};

TEST_P(PreResolveTest, looksUpInParallelAndGivesTheSameAddresses)
{
    const Case &c = GetParam();
    SlowResolver resolver;
    const StringSet addresses = preResolveBlockedDomains(c.domains, resolver);

    EXPECT_EQ(addresses, StringSet(c.addresses.begin(), c.addresses.end()));
    // Peak overlap must stay within the cap; whenever more than one lookup ran, it must also
    // exceed 1, showing the lookups overlapped.
    EXPECT_LE(resolver.probe.peak(), int(kMaxParallelLookups));
    if (resolver.probe.calls() > 1) {
        EXPECT_GT(resolver.probe.peak(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PreResolveTest,
    ::testing::Values(
        Case{"emptyList", {}, {}},
        Case{"emptyEntries", {"", "  ", "/x"}, {}},
        Case{"duplicates", {"a.example", "A.EXAMPLE", " https://a.example/x"},
             {"192.0.2.1", "192.0.2.2", "2001:db8::1"}},
        // One leading "www." is dropped, so only the "www." form of d.example is asked for.
        Case{"wwwEntries", {"www.a.example", "www.www.d.example"},
             {"192.0.2.1", "192.0.2.2", "2001:db8::1", "203.0.113.4"}},
        Case{"unresolvedDomainsNotLookedUp", {"youtube.com", "www.youtube.com", "b.example"},
             {"198.51.100.7"}},
        // A failed lookup answers nothing; the other form may still answer.
        Case{"failedLookups", {"nowhere.example", "c.example", "b.example"},
             {"203.0.113.3", "198.51.100.7"}},
        Case{"moreNamesThanLookupsAtOnce", manyDomains(), manyAddresses()}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace halvo::filter
