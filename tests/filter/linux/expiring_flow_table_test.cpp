/*
 * Checks the timed flow table using a fixed start time instead of the clock. Each record gets a
 * deadline equal to its insert time plus the table's lifetime. takeExpired(now) removes and
 * returns every record whose deadline has been reached, oldest first. Erasing a record or
 * inserting it again must cancel its earlier deadline.
 */
#include "filter/linux/expiring_flow_table.h"

#include <gtest/gtest.h>

namespace halvo::filtersvc {
namespace {

using namespace std::chrono_literals;

// Only the source port varies, so each port number stands for a distinct flow. Family and
// addresses keep their defaults.
FlowKey key(std::uint16_t port)
{
    FlowKey k;
    k.protocol = kProtocolTcp;
    k.sourcePort = port;
    k.destinationPort = 443;
    return k;
}

// Reduces the expired records to their source ports, in the order takeExpired returned them.
std::vector<std::uint16_t> ports(const std::vector<std::pair<FlowKey, int>> &records)
{
    std::vector<std::uint16_t> result;
    for (const auto &[k, value] : records)
        result.push_back(k.sourcePort);
    return result;
}

// The lifetime is 300 ms, so the deadlines are 300, 400 and 500 ms. At 400 ms the first two are
// due: a deadline equal to "now" counts as expired. The third stays.
TEST(ExpiringFlowTable, expiresRecordsOldestFirstAtTheirDeadline)
{
    const SteadyTime t0{};
    ExpiringFlowTable<int> table(300ms);
    table.insert(key(1), 1, t0);
    table.insert(key(2), 2, t0 + 100ms);
    table.insert(key(3), 3, t0 + 200ms);
    EXPECT_EQ(table.nextDeadline(), t0 + 300ms);
    EXPECT_TRUE(table.takeExpired(t0 + 299ms).empty());
    EXPECT_EQ(ports(table.takeExpired(t0 + 400ms)), (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(table.size(), 1u);
    ASSERT_TRUE(table.find(key(3)));
    EXPECT_EQ(*table.find(key(3)), 3);
}

// Key 1 is erased, and key 2 is inserted again at 250 ms, which moves its deadline to 550 ms. So
// at 300 ms nothing is due, and at 550 ms only the new value 20 comes out.
TEST(ExpiringFlowTable, erasedAndReinsertedRecordsFollowTheirNewLife)
{
    const SteadyTime t0{};
    ExpiringFlowTable<int> table(300ms);
    table.insert(key(1), 1, t0);
    table.insert(key(2), 2, t0);
    EXPECT_TRUE(table.erase(key(1)));
    table.insert(key(2), 20, t0 + 250ms); // a new life for the same flow
    EXPECT_TRUE(table.takeExpired(t0 + 300ms).empty());
    const auto expired = table.takeExpired(t0 + 550ms);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].second, 20);
    EXPECT_EQ(table.size(), 0u);
}

// 20,000 records are each inserted and erased straight away, with nothing ever due inside the 10 s
// lifetime. Even so, backlog() must stay under 2048, and the table must still expire a later
// record normally.
TEST(ExpiringFlowTable, staysBoundedWhenRecordsComeAndGoFast)
{
    const SteadyTime t0{};
    ExpiringFlowTable<int> table(10s);
    for (std::uint16_t port = 0; port < 20000; ++port) {
        table.insert(key(port), port, t0);
        table.erase(key(port));
        if (port % 100 == 0)
            (void)table.takeExpired(t0);
    }
    EXPECT_LT(table.backlog(), 2048u);
    table.insert(key(7), 7, t0);
    (void)table.takeExpired(t0);
    EXPECT_EQ(table.size(), 1u);
    const auto expired = table.takeExpired(t0 + 10s);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].second, 7);
}

} // namespace
} // namespace halvo::filtersvc
