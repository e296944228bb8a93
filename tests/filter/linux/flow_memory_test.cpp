/*
 * Tests FlowMemory, which maps a flow key to the server name seen on it and holds at most a fixed
 * number of entries. The tests use remember, forget and forgetUnless to show entries being added,
 * refused when the memory is full, superseded when a five-tuple is reused, and pruned.
 * distinctNames counts each name only while some remembered flow carries it. The last test checks
 * that flowsDroppedBy judges every remembered flow against a FilterState as a new flow would be
 * judged, and forgets none of them.
 */
#include "filter/linux/flow_memory.h"

#include "tests/filter/linux/flow_keys.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvo::filtersvc {
namespace {

using test::flowKey;
using test::tlsFlow;

TEST(FlowMemory, staysWithinItsCapacityAndMakesRoomAsFlowsAreForgotten)
{
    FlowMemory memory(2);
    EXPECT_TRUE(memory.remember(tlsFlow(1), "a.example"));
    // An empty name still takes one of the two places, and serverNameOf later returns it as an
    // empty string rather than nothing.
    EXPECT_TRUE(memory.remember(tlsFlow(2), ""));
    EXPECT_TRUE(memory.isFull());
    EXPECT_FALSE(memory.remember(tlsFlow(3), "c.example")) << "full: a new flow is not remembered";
    EXPECT_FALSE(memory.serverNameOf(tlsFlow(3)));
    EXPECT_EQ(memory.serverNameOf(tlsFlow(2)), "");
    // forget returns how many of the given flows it removed: one here, then zero because the flow
    // is already gone.
    EXPECT_EQ(memory.forget(std::vector{tlsFlow(2)}), 1u);
    EXPECT_EQ(memory.forget(std::vector{tlsFlow(2)}), 0u);
    EXPECT_FALSE(memory.serverNameOf(tlsFlow(2)));
    // After flow 2 is forgotten one place is free, so the new entry for flow 1 fits. The old
    // a.example entry stays, which fills the memory again.
    EXPECT_TRUE(memory.remember(tlsFlow(1), "b.example")) << "a later flow on the same five-tuple";
    EXPECT_EQ(memory.serverNameOf(tlsFlow(1)), "b.example") << "the latest flow of a five-tuple counts";
    EXPECT_FALSE(memory.remember(tlsFlow(3), "c.example")) << "the older entry holds its place until pruned";
    // The predicate keeps every flow, so none counts as ended and the result is zero. The call
    // still drops the superseded a.example entry.
    EXPECT_EQ(memory.forgetUnless([](const FlowKey &) { return true; }), 0u) << "no flow ended";
    EXPECT_EQ(memory.size(), 1u) << "the older entry of the reused five-tuple went";
    EXPECT_EQ(memory.serverNameOf(tlsFlow(1)), "b.example");
    EXPECT_EQ(memory.distinctNames(), 1u) << "a.example went with it";
    EXPECT_TRUE(memory.remember(tlsFlow(3), "c.example"));
    EXPECT_EQ(memory.forget(std::vector{tlsFlow(1), tlsFlow(3)}), 2u);
    EXPECT_EQ(memory.distinctNames(), 0u);
}

TEST(FlowMemory, keepsEachNameOnceAndOnlyWhileAFlowCarriesIt)
{
    FlowMemory memory(100);
    // Ports 1 to 10 give five odd.example flows and five even.example flows.
    for (std::uint16_t port = 1; port <= 10; ++port)
        memory.remember(tlsFlow(port), port % 2 ? "odd.example" : "even.example");
    EXPECT_EQ(memory.distinctNames(), 2u);
    memory.remember(tlsFlow(1), "odd.example"); // the same name again must not count twice
    // Only flows with an odd source port are kept, so the five even ones are forgotten.
    EXPECT_EQ(memory.forgetUnless([](const FlowKey &key) { return key.sourcePort % 2 == 1; }), 5u);
    EXPECT_EQ(memory.size(), 5u);
    EXPECT_EQ(memory.distinctNames(), 1u) << "no flow carries even.example any more";
    for (std::uint16_t port = 1; port <= 10; port += 2)
        memory.forget(std::vector{tlsFlow(port)});
    EXPECT_EQ(memory.distinctNames(), 0u);
}

struct CutCase {
    const char *name;
    FlowKey flow;
    const char *serverName;
    bool dropped;
};

TEST(FlowMemory, aNewConfigurationDropsTheFlowsItWouldDropIfTheyWereNew)
{
    // The domains are listed in mixed case, so the lower-case names below show that matching
    // ignores case.
    const filter::FilterState state({"Blocked.Example", "youtube.com"},
                                    {"192.0.2.9", "2001:db8::9", "2001:db8::ab"});
    const std::vector<CutCase> cases = {
        {"name under a listed domain", tlsFlow(1), "www.blocked.example", true},
        {"name the list does not hold", tlsFlow(2), "allowed.example", false},
        {"name that only ends like a listed one", tlsFlow(3), "notblocked.example", false},
        {"no name", tlsFlow(4), "", false},
        {"no name, listed address", tlsFlow(5, "192.0.2.9"), "", true},
        {"allowed name, listed address", tlsFlow(6, "192.0.2.9"), "allowed.example", true},
        {"UDP to a listed address", flowKey("192.0.2.1", 7, "192.0.2.9", 53, kProtocolUdp), "", true},
        {"UDP to port 443 let through, so no QUIC", flowKey("192.0.2.1", 14, "192.0.2.2", 443, kProtocolUdp), "", false},
        {"listed IPv6 address", tlsFlow(8, "2001:db8::9"), "", true},
        {"listed IPv6 address with letters", tlsFlow(9, "2001:db8::ab"), "", true},
        {"IPv6 address with letters, not listed", tlsFlow(10, "2001:db8::cd"), "", false},
        {"never-blocked host under a listed domain", tlsFlow(11), "music.youtube.com", false},
        {"listed domain beside it", tlsFlow(12), "www.youtube.com", true},
    };
    // A capacity of 100 holds all thirteen cases, so each remember must succeed.
    FlowMemory memory(100);
    for (const CutCase &c : cases)
        ASSERT_TRUE(memory.remember(c.flow, c.serverName));
    const std::vector<FlowKey> dropped = memory.flowsDroppedBy(state);
    for (const CutCase &c : cases) {
        const bool isDropped = std::find(dropped.begin(), dropped.end(), c.flow) != dropped.end();
        EXPECT_EQ(isDropped, c.dropped) << c.name;
    }
    EXPECT_EQ(memory.size(), cases.size()) << "judging forgets nothing";

    EXPECT_TRUE(memory.flowsDroppedBy(filter::FilterState()).empty()) << "an empty list cuts nothing";

    // Flow 1 ends on an allowed name and flow 2 on a blocked one, so only flow 2 is reported, and
    // only once.
    FlowMemory reused(10);
    reused.remember(tlsFlow(1), "www.blocked.example");
    reused.remember(tlsFlow(1), "allowed.example");
    reused.remember(tlsFlow(2), "allowed.example");
    reused.remember(tlsFlow(2), "www.blocked.example");
    EXPECT_EQ(reused.flowsDroppedBy(state), std::vector{tlsFlow(2)})
        << "a reused five-tuple is judged once, by its latest flow";
}

} // namespace
} // namespace halvo::filtersvc
