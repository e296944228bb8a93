/*
 * Checks the built-in host tables and the encrypted-DNS host test isDohHost.
 */
#include "filter/canonical_host.h"
#include "filter/host_tables.h"

#include <gtest/gtest.h>

namespace halvo::filter {
namespace {

TEST(HostTablesTest, tablesHoldCanonicalEntries)
{
    // The resolver table holds exactly 15 entries, and every entry of all three tables must
    // already equal its canonicalHost form.
    EXPECT_EQ(dohHosts().size(), 15u);
    for (const auto *table : {&dohHosts(), &neverBlockedHosts(), &unresolvedDomains()}) {
        for (const std::string &host : *table)
            EXPECT_EQ(canonicalHost(host), host);
    }
}

struct DohCase {
    const char *name;
    const char *host;
    bool resolver;
};

class DohHostTest : public ::testing::TestWithParam<DohCase> {};

// isDohHost matches at label boundaries: sub-domains of cloudflare-dns.com count, while
// notcloudflare-dns.com and parent domains such as nextdns.io do not.
TEST_P(DohHostTest, recognisesEncryptedDnsHosts)
{
    EXPECT_EQ(isDohHost(GetParam().host), GetParam().resolver);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DohHostTest,
    ::testing::Values(DohCase{"google", "dns.google", true},
                      DohCase{"googleLegacy", "google-public-dns-a.google.com", true},
                      DohCase{"cloudflareBase", "cloudflare-dns.com", true},
                      DohCase{"cloudflareSubdomain", "any.thing.cloudflare-dns.com", true},
                      DohCase{"cloudflareLookAlike", "notcloudflare-dns.com", false},
                      DohCase{"oneOneOneOne", "one.one.one.one", true},
                      DohCase{"quad9", "dns.quad9.net", true},
                      DohCase{"adguardDedicatedDomain", "dns.adguard-dns.com", true},
                      DohCase{"nextDnsProfile", "abc123.dns.nextdns.io", true},
                      DohCase{"nextDnsParentDomain", "nextdns.io", false},
                      DohCase{"googleParentOnly", "google", false},
                      DohCase{"notCanonical", "DNS.Google", false},
                      DohCase{"plainSite", "example.com", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace halvo::filter
