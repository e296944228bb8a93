#include "filter/blocked_host.h"
#include "linear_domain_rule.h"

#include <gtest/gtest.h>

#include <random>

namespace halvo::filter {
namespace {

using testing::isBlockedHostLinear;

// A host of `count` one-letter labels followed by "a.b": more labels than one batch of lookups.
std::string manyLabels(int count)
{
    // Labels cycle through the 20 letters 'c' to 'v', so manyLabels(2) is "c.d.a.b". None of them
    // is 'a' or 'b', so "a.b" occurs only at the end.
    std::string host;
    for (int i = 0; i < count; ++i)
        host += std::string(1, static_cast<char>('c' + i % 20)) + ".";
    return host + "a.b";
}

struct DomainCase {
    const char *name;
    std::vector<std::string> domains;
    std::string host;
    bool blocked;
};

class DomainRuleTest : public ::testing::TestWithParam<DomainCase> {};

// Every row is checked against both the index and the linear rule, so the table fixes both to the
// same answer.
TEST_P(DomainRuleTest, matchesWholeLabelsLikeTheLinearRule)
{
    const DomainCase &c = GetParam();
    const FilterState state(c.domains, {});
    EXPECT_EQ(isBlockedHost(c.host, state), c.blocked);
    EXPECT_EQ(isBlockedHostLinear(c.host, c.domains), c.blocked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DomainRuleTest,
    ::testing::Values(
        DomainCase{"exactHost", {"a.b"}, "a.b", true},
        DomainCase{"subdomainMixedCaseTrailingDot", {"a.b"}, "Sub.A.B.", true},
        DomainCase{"notAtLabelBoundary", {"a.b"}, "xa.b", false},
        DomainCase{"parentNotBlocked", {"x.a.b"}, "a.b", false},
        DomainCase{"wwwEntryBlocksBareDomain", {"www.a.b"}, "a.b", true},
        DomainCase{"wwwEntryBlocksSibling", {"www.a.b"}, "mail.a.b", true},
        DomainCase{"webAddressEntry", {"https://WWW.A.B:443/x"}, "deep.sub.a.b", true},
        DomainCase{"hostAsWebAddress", {"a.b"}, "http://x.a.b/path", true},
        DomainCase{"wildcardIsLiteral", {"*.a.b"}, "x.a.b", false},
        DomainCase{"wildcardMatchesOnlyLiteralStar", {"*.a.b"}, "x.*.a.b", true},
        DomainCase{"entryWithInnerSpace", {"a b.c"}, "x.a b.c", true},
        DomainCase{"entryWithInnerSpaceNotSplit", {"a b.c"}, "b.c", false},
        DomainCase{"emptyAndBlankEntriesSkipped", {"", "  ", "/x", "..."}, "a.b", false},
        DomainCase{"entryStartingWithDot", {".b"}, "a..b", true},
        DomainCase{"entryStartingWithDotNeedsEmptyLabel", {".b"}, "a.b", false},
        DomainCase{"doubleDotEntry", {"a..b"}, "x.a..b", true},
        DomainCase{"singleLabelEntryBlocksTld", {"com"}, "example.com", true},
        DomainCase{"emptyHost", {"a.b"}, "", false},
        DomainCase{"hostCanonicalEmpty", {"a.b"}, " /a.b", false},
        DomainCase{"neverBlockedHostExempt", {"youtube.com"}, "music.youtube.com", false},
        DomainCase{"underNeverBlockedHostExempt", {"youtube.com"}, "x.Music.YouTube.com", false},
        DomainCase{"neverBlockedExemptionBeatsExactEntry", {"music.youtube.com"}, "music.youtube.com", false},
        DomainCase{"mainDomainStillBlocked", {"youtube.com"}, "www.youtube.com", true},
        DomainCase{"lookAlikeOfNeverBlockedHost", {"youtube.com"}, "xmusic.youtube.com", true},
        DomainCase{"unicodeEntry", {"BÜCHER.de"}, "shop.bücher.de", true},
        // A client names such a host by its A-labels.
        DomainCase{"unicodeEntryBlocksALabels", {"bücher.de"}, "shop.xn--bcher-kva.de", true},
        DomainCase{"aLabelEntryBlocksUnicodeHost", {"XN--BCHER-KVA.de"}, "Shop.BÜCHER.de", true},
        DomainCase{"entryMappedByUts46", {"ｅｘａｍｐｌｅ.com"}, "www.example.com", true},
        DomainCase{"sharpSNonTransitional", {"straße.de"}, "xn--strae-oqa.de", true},
        DomainCase{"sharpSNotFoldedToSs", {"straße.de"}, "strasse.de", false},
        DomainCase{"invalidUnicodeEntrySkipped", {"☃.example"}, "xn--n3h.example", false},
        DomainCase{"ipv6EntryCutAtColon", {"2001:db8::1"}, "2001:abc::9", true},
        DomainCase{"duplicatesHarmless", {"a.b", "A.B", "a.b"}, "z.a.b", true},
        DomainCase{"manyLabelsShortestSuffix", {"a.b"}, manyLabels(40), true},
        DomainCase{"manyLabelsWholeHost", {manyLabels(40)}, manyLabels(40), true},
        DomainCase{"manyLabelsMiddleSuffix", {manyLabels(17)}, "x." + manyLabels(17), true},
        DomainCase{"manyLabelsNoMatch", {"q.a.b"}, manyLabels(40), false}),
    [](const auto &info) { return std::string(info.param.name); });

// Random lists and hosts made of the pieces that trip suffix matching: short labels that are
// suffixes of one another, "www", wildcards, inner blanks, empty labels, schemes, ports, paths,
// case, white space and the never-blocked host.
TEST(DomainRuleDifferentialTest, indexAgreesWithLinearScanOnRandomListsAndHosts)
{
    // The labels include ones that are suffixes of one another, an empty label, a literal '*', an
    // inner blank, accented letters and the parts of the never-blocked host.
    const std::vector<std::string> labels{"a", "b", "ab", "ba", "www", "*", "a b", "", "music",
                                          "youtube", "com", "É", "é", "x"};
    const std::vector<std::string> prefixes{"", "", "", "www.", "WWW.", "http://", " ", "\u2028", "/"};
    const std::vector<std::string> suffixes{"", "", "", ".", "..", ":443", "/p", " ", "\n"};
    // The fixed seed makes every run produce the same lists and hosts, so a reported round can be
    // replayed.
    std::mt19937 random(20240611u);
    auto pick = [&](const std::vector<std::string> &from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    auto makeName = [&] {
        std::string name = pick(prefixes);
        const int count = std::uniform_int_distribution<int>(1, 4)(random);
        for (int i = 0; i < count; ++i) {
            // Two appends, not "." + label: GCC 12 at -O3 reports a false -Wrestrict on that.
            if (i > 0)
                name += '.';
            name += pick(labels);
        }
        // One name in four is upper-cased byte by byte. std::toupper in the default C locale
        // leaves non-ASCII bytes alone, so É and é stay as they are.
        if (std::uniform_int_distribution<int>(0, 3)(random) == 0)
            for (char &c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name + pick(suffixes);
    };

    std::size_t blocked = 0;
    for (int round = 0; round < 400; ++round) {
        // Lists hold from 0 to 12 entries, so empty lists are covered too.
        std::vector<std::string> domains(std::uniform_int_distribution<std::size_t>(0, 12)(random));
        for (std::string &domain : domains)
            domain = makeName();
        const FilterState state(domains, {});
        for (int probe = 0; probe < 250; ++probe) {
            const std::string host = makeName();
            const bool expected = isBlockedHostLinear(host, domains);
            // Stops at the first disagreement and reports the host and round.
            ASSERT_EQ(isBlockedHost(host, state), expected)
                << "host '" << host << "' round " << round;
            blocked += expected;
        }
    }
    // Both outcomes must be well represented, or the comparison proves little.
    EXPECT_GT(blocked, 10000u);
    // 400 rounds of 250 probes make 100000 hosts, so these bounds require between 10% and 90% of
    // them to be blocked.
    EXPECT_LT(blocked, 90000u);
}

} // namespace
} // namespace halvo::filter
