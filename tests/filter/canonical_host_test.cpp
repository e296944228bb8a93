#include "filter/canonical_host.h"

#include <gtest/gtest.h>

namespace halvo::filter {
namespace {

struct CanonicalCase {
    const char *name;
    std::string text;
    std::string canonical;
};

class CanonicalHostTest : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalHostTest, reducesToBareLowerCaseHost)
{
    // Each row compares the reduced host with its expected string.
    EXPECT_EQ(canonicalHost(GetParam().text), GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CanonicalHostTest,
    ::testing::Values(
        CanonicalCase{"webAddress", "https://WWW.Example.com:8443/path?q=1", "example.com"},
        CanonicalCase{"mixedCaseTrailingDot", "Sub.A.B.", "sub.a.b"},
        CanonicalCase{"manyTrailingDots", "a.b...", "a.b"},
        CanonicalCase{"onlyDots", "...", ""},
        CanonicalCase{"wwwAlone", "www.", "www"},
        CanonicalCase{"wwwRemovedOnce", "www.www.a.b", "www.a.b"},
        CanonicalCase{"wwwUpperCase", "WWW.A.B", "a.b"},
        CanonicalCase{"wwwInsideKept", "x.www.a.b", "x.www.a.b"},
        CanonicalCase{"asciiWhiteSpace", " \t a.b \r\n", "a.b"},
        CanonicalCase{"lineAndParagraphSeparators", "\u2028a.b\u2029", "a.b"},
        CanonicalCase{"nextLineNoBreakIdeographic", "\u00a0\u3000a.b\u0085\u202f", "a.b"},
        CanonicalCase{"whiteSpaceBeforeWww", "\u2003www.a.b", "a.b"},
        CanonicalCase{"zeroWidthSpaceIsNotWhiteSpace", "\u200ba.b", "\u200ba.b"},
        CanonicalCase{"innerSpaceKept", "a b.c", "a b.c"},
        CanonicalCase{"onlyWhiteSpace", " \t\u2028\n", ""},
        CanonicalCase{"startsWithSlash", "/path", ""},
        CanonicalCase{"schemeOnly", "http://", ""},
        CanonicalCase{"emptyPort", "a.b:", "a.b"},
        CanonicalCase{"schemeFoundAfterPath", "a.b/x://y.z", "y.z"},
        CanonicalCase{"firstSchemeMarkerOnly", "ftp://x.y/z://w", "x.y"},
        CanonicalCase{"ipv6CutAtFirstColon", "2001:db8::1", "2001"},
        CanonicalCase{"bracketedIpv6", "[2001:db8::1]:443", "[2001"},
        CanonicalCase{"latin1", "ÉCOLE.Fr", "école.fr"},
        CanonicalCase{"dottedCapitalI", "İstanbul.tr", "i\u0307stanbul.tr"},
        CanonicalCase{"greek", "ΑΘΗΝΑ.gr", "αθηνα.gr"},
        CanonicalCase{"cyrillic", "МОСКВА.РФ", "москва.рф"},
        CanonicalCase{"fullWidth", "ＡＢＣ.com", "ａｂｃ.com"},
        CanonicalCase{"invalidUtf8Kept", "\xff" "A.B", "\xff" "a.b"},
        CanonicalCase{"truncatedSequenceAtEnd", "A.B\xc3", "a.b\xc3"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace halvo::filter
