#include "filter/system_address_resolver.h"

#include <gtest/gtest.h>

namespace halvo::filter {
namespace {

using Addresses = std::vector<std::string>;

// Names the machine answers from /etc/hosts or that are numeric: no query leaves the machine.
TEST(LookupAddressesTest, answersNumericAndLocalNames)
{
    EXPECT_EQ(lookupAddresses("192.0.2.55"), Addresses{"192.0.2.55"});
    EXPECT_EQ(lookupAddresses("2001:DB8:0:0::1"), Addresses{"2001:db8::1"});
    const Addresses local = lookupAddresses("localhost");
    ASSERT_FALSE(local.empty());
    for (const std::string &address : local)
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
}

TEST(LookupAddressesTest, givesNothingForNamesThatCannotResolve)
{
    EXPECT_TRUE(lookupAddresses("").empty());
    EXPECT_TRUE(lookupAddresses(std::string("192.0.2.55\0.evil", 16)).empty());
}

} // namespace
} // namespace halvo::filter
