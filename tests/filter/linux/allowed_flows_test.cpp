/*
 * Tests AllowedFlows, the memory of flows the service let through, against a fake flow cutter and
 * a fake conntrack watch, with a real ServiceLog writing to a temporary file. Each test feeds the
 * flows allowed flows, conntrack events, timer ticks and new filter states. It then checks what is
 * remembered, which keys the cutter was asked to cut, the counters, the deadline the flows ask
 * for, and the log lines. No real clock runs: tests call onTimer by hand with times taken from
 * nextDeadline or from offsets of t0.
 */
#include "filter/linux/allowed_flows.h"

#include "filter/linux/fakes/fake_conntrack_watch.h"
#include "filter/linux/fakes/fake_flow_cutter.h"
#include "tests/filter/client_hello_builder.h"
#include "tests/filter/linux/flow_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

namespace halvo::filtersvc {
namespace {

using namespace std::chrono_literals;
using test::tlsFlow;

class AllowedFlowsTest : public ::testing::Test {
protected:
    // Capacity defaults to 100, and conntrack events are asked for. Each test therefore begins
    // with flows already started at t0; the small-memory fixture below passes 2 instead.
    explicit AllowedFlowsTest(std::size_t capacity = 100)
        : flows(cutter, conntrack, log, {.capacity = capacity, .conntrackEvents = true})
    {
        EXPECT_TRUE(flows.start(t0));
    }

    // An empty serverName sends an empty span, so the flow is allowed with no first bytes at all.
    // Otherwise a typical ClientHello naming serverName is built and passed. Every flow here is
    // allowed at t0.
    void allow(const FlowKey &key, const std::string &serverName = {})
    {
        const auto hello = filter::testing::typicalClientHello(serverName).bytes();
        flows.flowAllowed(key, serverName.empty() ? std::span<const std::uint8_t>() : std::span(hello), t0);
    }
    // The log so far, once it holds `expected` (the log is written on a thread of its own), or
    // what it holds after two seconds.
    std::string loggedWith(const std::string &expected)
    {
        // The log is written on its own thread, so the file is polled. Each try re-reads up to
        // 16384 bytes from the start, every 10 ms for up to 200 tries, which gives the two seconds
        // the comment above names.
        log.flush();
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text.assign(16384, '\0');
            // pread at offset 0 reads from the start without moving the stream's file position. A
            // failed read returns -1, which is clamped to 0 so the text comes back empty instead
            // of resizing to a huge size.
            text.resize(std::size_t(std::max<ssize_t>(0, ::pread(fileno(logFile.get()), text.data(), text.size(), 0))));
            if (text.find(expected) != std::string::npos)
                break;
            std::this_thread::sleep_for(10ms);
        }
        return text;
    }
    // The cutter may receive a batch in any order, so keys are ordered by sourcePort alone before
    // they are compared with an expected list.
    static std::vector<FlowKey> sorted(std::vector<FlowKey> keys)
    {
        std::sort(keys.begin(), keys.end(), [](const FlowKey &a, const FlowKey &b) { return a.sourcePort < b.sourcePort; });
        return keys;
    }

    // Every time in the fixture's tests is an offset from t0.
    const SteadyTime t0 = SteadyTime{} + 1h;
    // Outlives the log, whose writer thread writes to it until the log is gone.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> logFile{std::tmpfile(), &std::fclose};
    DecisionCounters decisionCounters;
    ServiceLog log{fileno(logFile.get()), decisionCounters};
    FakeFlowCutter cutter;
    FakeConntrackWatch conntrack;
    // flows is declared after cutter, conntrack and log. It is therefore built after them and
    // destroyed before them, and its constructor can take references to them.
    AllowedFlows flows;
    // A filter state whose only domain is blocked.example and whose second list is empty.
    const filter::FilterState blocking{{"blocked.example"}, {}};
};

TEST_F(AllowedFlowsTest, remembersTheServerNameOfTheFirstBytes)
{
    // The name is kept exactly as the hello carried it, case included. A flow allowed with no
    // bytes maps to an empty name.
    allow(tlsFlow(1), "Video.Blocked.Example");
    allow(tlsFlow(2));
    EXPECT_EQ(flows.memory().serverNameOf(tlsFlow(1)), "Video.Blocked.Example");
    EXPECT_EQ(flows.memory().serverNameOf(tlsFlow(2)), "");
}

TEST_F(AllowedFlowsTest, cutsTheFlowsTheNewStateDropsAndKeepsThoseItCouldNotCut)
{
    allow(tlsFlow(1), "www.blocked.example");
    allow(tlsFlow(2), "allowed.example");
    allow(tlsFlow(3), "blocked.example");
    allow(tlsFlow(4), "blocked.example");
    cutter.outcomes[tlsFlow(3)] = CutOutcome::Gone;
    cutter.outcomes[tlsFlow(4)] = CutOutcome::Failed;

    // Only flow 1 counts as cut, so the result is 1. Flow 4 failed and stays remembered beside
    // allowed flow 2, so rememberedFlows is 2.
    EXPECT_EQ(flows.cutFlowsDroppedBy(blocking), 1u);
    ASSERT_EQ(cutter.calls.size(), 1u);
    EXPECT_EQ(sorted(cutter.calls[0]), (std::vector{tlsFlow(1), tlsFlow(3), tlsFlow(4)}));
    EXPECT_EQ(flows.counters()["flowsCut"], 1);
    EXPECT_EQ(flows.counters()["rememberedFlows"], 2) << "the allowed flow and the one that failed";
    const std::string text = loggedWith("could not be cut");
    EXPECT_NE(text.find("cut 1 open flow the new configuration drops in "), std::string::npos) << text;
    EXPECT_NE(text.find(" ms (1 more had ended); 1 could not be cut: fake failure"), std::string::npos) << text;

    cutter.outcomes.clear();
    // With its outcome cleared, flow 4 is cut on the second pass, which sends it alone. An empty
    // FilterState then drops nothing, and the cutter is not called at all.
    EXPECT_EQ(flows.cutFlowsDroppedBy(blocking), 1u) << "the next configuration tries the failed one again";
    EXPECT_EQ(cutter.calls.back(), std::vector{tlsFlow(4)});
    EXPECT_EQ(flows.cutFlowsDroppedBy(filter::FilterState()), 0u);
    EXPECT_EQ(cutter.calls.size(), 2u) << "nothing to cut: the cutter is not called";
    EXPECT_EQ(flows.counters()["flowsCut"], 2);
}

TEST_F(AllowedFlowsTest, flowsOfAPartBatchAreRememberedBeforeAnythingReadsThem)
{
    // Flows join the memory in batches: whatever is read or cut must see the last ones too.
    for (std::uint16_t i = 1; i <= 37; ++i)
        allow(tlsFlow(i), i % 2 ? "blocked.example" : "allowed.example");
    // Of flows 1 to 37, the 19 odd ones name blocked.example. Flow 38 ends through a conntrack
    // event, and flow 39 is added after it, so the cut below expects 19 + 1 = 20.
    EXPECT_EQ(flows.counters()["rememberedFlows"], 37);
    allow(tlsFlow(38), "blocked.example");
    conntrack.pending.flows = {tlsFlow(38)};
    flows.onEventsReadable(t0);
    EXPECT_FALSE(flows.memory().serverNameOf(tlsFlow(38))) << "allowed, then ended";
    allow(tlsFlow(39), "blocked.example");
    EXPECT_EQ(flows.cutFlowsDroppedBy(blocking), 20u) << "the odd flows up to 37, and 39";
}

TEST_F(AllowedFlowsTest, forgetsEndedFlowsReadingEventsInBatchesAndIsIdleBetween)
{
    std::vector<bool> watched;
    flows.setEventWatch([&watched](bool on) { watched.push_back(on); });
    EXPECT_EQ(flows.nextDeadline(), std::nullopt) << "no timer runs while nothing happens";
    allow(tlsFlow(1), "blocked.example");
    allow(tlsFlow(2), "blocked.example");
    conntrack.pending.flows = {tlsFlow(1)};
    flows.onEventsReadable(t0);
    EXPECT_EQ(flows.memory().size(), 1u);
    // After a batch of events is read, the event watch is switched off. It is switched back on
    // only when the 50 ms timer fires, so nothing fires at 49 ms.
    EXPECT_EQ(watched, std::vector{false}) << "the next events wait for a batch";
    EXPECT_EQ(flows.nextDeadline(), t0 + 50ms);
    flows.onTimer(t0 + 49ms);
    EXPECT_EQ(watched.size(), 1u);
    flows.onTimer(t0 + 50ms);
    EXPECT_EQ(watched, (std::vector{false, true}));
    EXPECT_EQ(flows.nextDeadline(), std::nullopt);
    // Ended flows were removed from events alone; no conntrack listing was needed.
    EXPECT_EQ(conntrack.listings, 0);
    flows.cutFlowsDroppedBy(blocking);
    EXPECT_EQ(cutter.calls.back(), std::vector{tlsFlow(2)}) << "an ended flow is not cut";
}

TEST_F(AllowedFlowsTest, lostEventsAreMadeUpForByOneListing)
{
    allow(tlsFlow(1));
    allow(tlsFlow(2));
    conntrack.pending.eventsLost = true;
    conntrack.allowed = {tlsFlow(2), tlsFlow(7)};
    flows.onEventsReadable(t0);
    const auto due = flows.nextDeadline();
    ASSERT_TRUE(due);
    // When events are lost, a listing is scheduled within 10 s. It runs only once its deadline is
    // reached, not 1 ms before.
    EXPECT_LE(*due, t0 + 10s);
    flows.onTimer(*due - 1ms);
    EXPECT_EQ(conntrack.listings, 0);
    flows.onTimer(*due);
    EXPECT_EQ(conntrack.listings, 1);
    EXPECT_FALSE(flows.memory().serverNameOf(tlsFlow(1))) << "conntrack no longer held it";
    EXPECT_TRUE(flows.memory().serverNameOf(tlsFlow(2)));
    // The listing only prunes. Flow 1, which conntrack no longer holds, is forgotten; flow 7 is
    // held by conntrack but was never remembered, so it is not added.
    EXPECT_FALSE(flows.memory().serverNameOf(tlsFlow(7))) << "a listing adds nothing";
    EXPECT_EQ(flows.nextDeadline(), std::nullopt);
}

TEST_F(AllowedFlowsTest, aListingThatFailsIsTriedAgainAfterTheGap)
{
    conntrack.pending.eventsLost = true;
    conntrack.listError = Error{ErrorCode::Io, "cannot list conntrack: boom"};
    flows.onEventsReadable(t0);
    flows.onTimer(*flows.nextDeadline());
    EXPECT_EQ(conntrack.listings, 1);
    ASSERT_TRUE(flows.nextDeadline());
    // A failed listing is scheduled again, expected at t0 + 20 s, and its error detail is logged.
    EXPECT_EQ(*flows.nextDeadline(), t0 + 10s + 10s);
    EXPECT_NE(loggedWith("boom").find("cannot list conntrack: boom"), std::string::npos);
}

class SmallAllowedFlowsTest : public AllowedFlowsTest {
protected:
    SmallAllowedFlowsTest() : AllowedFlowsTest(2) {}
};

TEST_F(SmallAllowedFlowsTest, aFullMemoryCountsWhatItMissesAndListsConntrackToMakeRoom)
{
    allow(tlsFlow(1));
    allow(tlsFlow(2));
    // Filling the memory to exactly its capacity asks for no listing. Only flows that find it
    // full, 3 and 4 here, are counted and schedule a listing.
    EXPECT_EQ(flows.nextDeadline(), std::nullopt);
    allow(tlsFlow(3));
    allow(tlsFlow(4));
    EXPECT_EQ(flows.counters()["flowsNotRemembered"], 2);
    EXPECT_NE(loggedWith("is full").find("the memory of open flows is full (2)"), std::string::npos);
    ASSERT_TRUE(flows.nextDeadline());
    conntrack.allowed = {tlsFlow(2)};
    // The listing keeps only flow 2. Flow 1 is forgotten, which leaves room for flow 5 while the
    // size stays at 2.
    flows.onTimer(*flows.nextDeadline());
    allow(tlsFlow(5));
    EXPECT_EQ(flows.memory().size(), 2u);
    EXPECT_TRUE(flows.memory().serverNameOf(tlsFlow(5)));
}

TEST(AllowedFlowsWithoutEvents, listsConntrackNowAndThenOnlyWhileItRemembersFlows)
{
    // Two cases: events not asked for, so the watch is never started, and events asked for but the
    // kernel sends none, so the watch starts and still has no event fd. Either way conntrack is
    // listed every listInterval, only while flows are remembered.
    const struct {
        const char *name;
        bool eventsAsked;
        ConntrackEvents kernel;
        bool watchStarted;
    } cases[] = {
        {"events not asked for (the default)", false, ConntrackEvents::Delivered, false},
        {"asked for, but the kernel sends none", true, ConntrackEvents::Unavailable, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SteadyTime t0 = SteadyTime{} + 1h;
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> logFile{std::tmpfile(), &std::fclose};
        DecisionCounters counters;
        ServiceLog log(fileno(logFile.get()), counters);
        FakeFlowCutter cutter;
        FakeConntrackWatch conntrack;
        conntrack.events = c.kernel;
        AllowedFlows flows(cutter, conntrack, log, {.conntrackEvents = c.eventsAsked, .listInterval = 60s});
        ASSERT_TRUE(flows.start(t0));
        EXPECT_EQ(conntrack.started, c.watchStarted);
        EXPECT_EQ(flows.eventFd(), -1);
        EXPECT_EQ(flows.nextDeadline(), std::nullopt) << "nothing remembered, nothing to list";
        flows.flowAllowed(tlsFlow(1), {}, t0);
        flows.flowAllowed(tlsFlow(2), {}, t0);
        EXPECT_EQ(flows.nextDeadline(), t0 + 60s);
        conntrack.allowed = {tlsFlow(1)};
        flows.onTimer(t0 + 60s);
        EXPECT_EQ(conntrack.listings, 1);
        EXPECT_EQ(flows.memory().size(), 1u) << "the flow the listing lacks is forgotten";
        // One flow remains, so the next listing falls 60 s after the last one. An empty listing
        // forgets everything and clears the deadline.
        EXPECT_EQ(flows.nextDeadline(), t0 + 120s);
        conntrack.allowed = {};
        flows.onTimer(t0 + 120s);
        EXPECT_EQ(flows.nextDeadline(), std::nullopt);
    }
}

TEST(AllowedFlowsSwitchedOff, aCapacityOfZeroRemembersAndCutsNothing)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> logFile{std::tmpfile(), &std::fclose};
    DecisionCounters counters;
    ServiceLog log(fileno(logFile.get()), counters);
    FakeFlowCutter cutter;
    FakeConntrackWatch conntrack;
    // A capacity of 0 leaves conntrack unstarted. It ignores allowed flows without counting them
    // as not remembered, and cuts nothing even when the state lists an address.
    AllowedFlows flows(cutter, conntrack, log, {.capacity = 0});
    ASSERT_TRUE(flows.start(SteadyTime{}));
    EXPECT_FALSE(conntrack.started);
    flows.flowAllowed(tlsFlow(1), {}, SteadyTime{});
    EXPECT_EQ(flows.cutFlowsDroppedBy(filter::FilterState({}, {"192.0.2.2"})), 0u);
    EXPECT_TRUE(cutter.calls.empty());
    EXPECT_EQ(flows.counters()["flowsNotRemembered"], 0);
}

} // namespace
} // namespace halvo::filtersvc
