/*
 * Tests FilterDataProvider against a recording log and a fake resolver. start reads a JSON object
 * with "domains" and "ips" arrays, logs one started line, looks up each usable domain with its www
 * form, and builds the state that handleNewFlow and handleOutboundData then consult. The tests
 * check the logged lines, the lookups the resolver saw, the resulting state, and verdicts given
 * after a restart or a stop.
 */
#include "filter/fakes/fake_address_resolver.h"
#include "filter/filter_data_provider.h"
#include "filter/recording_filter_log.h"
#include "client_hello_builder.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <gtest/gtest.h>

namespace halvo::filter {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// The provider is built from log and resolver, so these two members must stay declared above it:
// members are initialised in declaration order.
class FilterDataProviderTest : public ::testing::Test {
protected:
    RecordingFilterLog log;
    FakeAddressResolver resolver;
    FilterDataProvider provider{log, resolver};
};

TEST_F(FilterDataProviderTest, startsEmptyWithoutConfiguration)
{
    provider.start(json());
    // With no configuration the domain part of the line is empty and the address count is 0.
    EXPECT_EQ(log.lines(), Lines{"Halvo filter started \u2014 domains= ips=0"});
    EXPECT_TRUE(provider.state().blockedDomains().empty());
    EXPECT_TRUE(provider.state().blockedIPs().empty());
    EXPECT_TRUE(resolver.lookups().empty());
}

TEST_F(FilterDataProviderTest, wrongShapesReadAsEmpty)
{
    // A configuration that is not an object, a list that is not an array, or an array with one
    // non-string element (7, a nested array, null) all log no domains and ips=0, so one bad
    // element discards the whole list.
    for (const json &configuration :
         {json::array({"a.b"}), json{{"domains", "a.b"}}, json{{"domains", {"a.b", 7}}},
          json{{"domains", {{"a.b"}}}}, json{{"ips", {"192.0.2.1", nullptr}}}, json("a.b")}) {
        // The same provider is restarted on every pass, so the log is cleared to compare each
        // start on its own.
        log.clear();
        provider.start(configuration);
        EXPECT_EQ(log.lines(), Lines{"Halvo filter started \u2014 domains= ips=0"}) << configuration;
    }
    EXPECT_TRUE(resolver.lookups().empty());
}

TEST_F(FilterDataProviderTest, resolvesDomainsAndTheirWwwFormsIntoBlockedAddresses)
{
    resolver.setAddresses("a.b", {"192.0.2.1", "2001:db8::1"});
    resolver.setAddresses("www.a.b", {"192.0.2.1", "192.0.2.2"});
    provider.start(json{{"domains", {"a.b", "WWW.A.B", "", " /x", "youtube.com", "www.youtube.com", "www.www.c.d"}},
                        {"ips", {"198.51.100.1", "192.0.2.2"}},
                        {"other", 1}});

    Lines lookups = resolver.lookups();
    std::ranges::sort(lookups); // they run in parallel
    EXPECT_EQ(lookups, (Lines{"a.b", "a.b", "www.a.b", "www.a.b", "www.c.d"}));
    EXPECT_EQ(provider.state().blockedIPs(),
              (StringSet{"198.51.100.1", "192.0.2.1", "192.0.2.2", "2001:db8::1"}));
    // Domains are logged exactly as configured, including the empty entry and " /x".
    EXPECT_EQ(log.lines(), Lines{"Halvo filter started \u2014 domains=a.b,WWW.A.B,, /x,youtube.com,"
                                 "www.youtube.com,www.www.c.d ips=4"});
}

TEST_F(FilterDataProviderTest, unicodeEntriesAreLookedUpAsALabelsAndInvalidOnesReportedOnce)
{
    // The Unicode entry is looked up only in its A-label form and that form's www form. The
    // invalid entry appears twice but is reported once.
    provider.start(json{{"domains", {"Bücher.de", "☃.example", "ok.example", "☃.example"}}});
    Lines lookups = resolver.lookups();
    std::ranges::sort(lookups);
    EXPECT_EQ(lookups, (Lines{"ok.example", "www.ok.example", "www.xn--bcher-kva.de", "xn--bcher-kva.de"}));
    EXPECT_EQ(log.lines(), (Lines{"Halvo filter started \u2014 domains=Bücher.de,☃.example,ok.example,☃.example ips=0",
                                  "skipping list entry ☃.example: not a valid internationalised domain name"}));
    log.clear();
    EXPECT_EQ(provider.handleOutboundData(testing::typicalClientHello("www.xn--bcher-kva.de").bytes()), DataVerdict::Drop);
}

TEST_F(FilterDataProviderTest, secondStartReplacesEverything)
{
    resolver.setAddresses("a.b", {"192.0.2.1"});
    provider.start(json{{"domains", {"a.b"}}, {"ips", {"192.0.2.9"}}});
    provider.start(json{{"domains", {"c.d"}}});

    EXPECT_EQ(provider.state().blockedDomains(), Lines{"c.d"});
    EXPECT_TRUE(provider.state().blockedIPs().empty());
    EXPECT_EQ(provider.handleNewFlow({.remoteHostname = "a.b", .endpointHost = "192.0.2.1"}), FlowVerdict::Allow);
    EXPECT_EQ(provider.handleNewFlow({.remoteHostname = "x.c.d"}), FlowVerdict::Drop);
}

TEST_F(FilterDataProviderTest, stopLogsReasonAndKeepsState)
{
    provider.start(json{{"ips", {"192.0.2.9"}}});
    log.clear();
    // stop logs its reason code in parentheses and leaves the state in place, so the configured
    // address is still dropped afterwards.
    provider.stop(5);
    EXPECT_EQ(log.lines(), Lines{"Halvo filter stopped (5)"});
    EXPECT_EQ(provider.handleNewFlow({.endpointHost = "192.0.2.9"}), FlowVerdict::Drop);
}

} // namespace
} // namespace halvo::filter
