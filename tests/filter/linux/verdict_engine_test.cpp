/*
 * Drives the packet verdict engine through a fixture that builds each packet, feeds it to onPacket
 * or onTimer and collects the verdicts that call emits. A FakeFlowJudge stands behind the engine
 * and records each FlowInfo it was handed and each payload it peeked at. The shared
 * DecisionCounters show which path a packet took. The tests cover first-packet decisions, the
 * cache of dropped SYNs, holding TCP segments until a TLS record is complete, the hold deadline,
 * removing the judge, the allowed-flow sink, unparseable input and many held flows at once.
 */
#include "filter/linux/verdict_engine.h"

#include "filter/linux/fakes/fake_flow_judge.h"
#include "filter/linux/flow_mark.h"
#include "tests/filter/linux/packet_builder.h"

#include <gtest/gtest.h>

namespace halvo::filtersvc {
namespace {

using namespace std::chrono_literals;
using filter::FlowVerdict;
using test::buildPacket;
using test::PacketSpec;

constexpr std::uint32_t kForeignMarkBits = 0x00000101; // someone else's bits, kept

// Every test starts with the judge installed; the constructor body runs after all members are
// built, so &judge already points at a live object.
class VerdictEngineTest : public ::testing::Test {
protected:
    VerdictEngineTest() { engine.setJudge(&judge); }

    // Numbers packets from 1 upward through nextId and sets kForeignMarkBits alongside the flow
    // mark, so a test's n-th delivered packet is expected back as verdict(n, ...).
    std::vector<PacketVerdict> deliver(const PacketSpec &shape, FlowMark mark, SteadyTime at)
    {
        const auto packet = buildPacket(shape);
        std::vector<PacketVerdict> out;
        engine.onPacket({++nextId, withFlowMark(kForeignMarkBits, mark), packet}, at, out);
        return out;
    }
    std::vector<PacketVerdict> tick(SteadyTime at)
    {
        std::vector<PacketVerdict> out;
        engine.onTimer(at, out);
        return out;
    }
    // Expected verdicts also carry kForeignMarkBits, so every comparison checks that the engine
    // leaves bits outside the flow mark as they were.
    static PacketVerdict verdict(std::uint32_t id, FlowMark mark) { return {id, withFlowMark(kForeignMarkBits, mark)}; }

    // counters is declared before engine, so it is constructed first and already exists when the
    // engine is given it.
    DecisionCounters counters;
    VerdictEngine engine{counters};
    FakeFlowJudge judge;
    std::uint32_t nextId = 0;
    const SteadyTime t0{};
    const PacketSpec syn{.tcpFlags = 0x02};
};

TEST_F(VerdictEngineTest, newFlowBecomesAFlowInfoAndGetsTheDecisionMark)
{
    judge.newFlowVerdict = FlowVerdict::Allow;
    EXPECT_EQ(deliver(syn, FlowMark::Unjudged, t0), std::vector{verdict(1, FlowMark::Allow)});
    ASSERT_EQ(judge.flows.size(), 1u);
    const filter::FlowInfo &flow = judge.flows[0];
    EXPECT_TRUE(flow.isSocketFlow);
    EXPECT_FALSE(flow.remoteHostname);
    // The judge is given the packet's destination, with both host and port written as text.
    EXPECT_EQ(flow.endpointHost, "192.0.2.2");
    EXPECT_EQ(flow.endpointPort, "443");
    EXPECT_EQ(flow.socketProtocol, 6);
    EXPECT_EQ(flow.socketType, 1);

    // A datagram under PeekOutbound is decided on its own payload straight away. It comes back as
    // Allow with no Peek mark, and nothing is held.
    judge.newFlowVerdict = FlowVerdict::PeekOutbound;
    PacketSpec udp6{.ipv6 = true, .protocol = 17, .source = "2001:db8::1", .destination = "2001:db8::2",
                    .destinationPort = 53, .payload = "dns query"};
    EXPECT_EQ(deliver(udp6, FlowMark::Unjudged, t0), std::vector{verdict(2, FlowMark::Allow)});
    EXPECT_EQ(judge.flows.back().socketType, 2);
    EXPECT_EQ(judge.flows.back().endpointHost, "2001:db8::2");
    EXPECT_EQ(judge.peeked, std::vector<std::string>{"dns query"}) << "a datagram is peeked at once";
}

TEST_F(VerdictEngineTest, droppedSynRetriesAreAnsweredFromTheCacheUntilItExpires)
{
    judge.newFlowVerdict = FlowVerdict::Drop;
    EXPECT_EQ(deliver(syn, FlowMark::Unjudged, t0), std::vector{verdict(1, FlowMark::Drop)});
    // The retry one second later is answered Drop from the cache: the judge still has only one
    // flow, and cachedDrops counts the cached answer.
    EXPECT_EQ(deliver(syn, FlowMark::Unjudged, t0 + 1s), std::vector{verdict(2, FlowMark::Drop)});
    EXPECT_EQ(judge.flows.size(), 1u);
    EXPECT_EQ(counters.cachedDrops, 1u);
    (void)tick(t0 + 4s);
    // The timer at 4 s runs after the cached drop has lapsed, so this SYN reaches the judge again
    // and now gets Allow.
    judge.newFlowVerdict = FlowVerdict::Allow;
    EXPECT_EQ(deliver(syn, FlowMark::Unjudged, t0 + 4s), std::vector{verdict(3, FlowMark::Allow)});
    EXPECT_EQ(judge.flows.size(), 2u);
}

TEST_F(VerdictEngineTest, peekHoldsSegmentsUntilTheClientHelloIsCompleteThenDecidesOnce)
{
    judge.dropWhenDataContains = "blocked.example";
    EXPECT_EQ(deliver(syn, FlowMark::Unjudged, t0), std::vector{verdict(1, FlowMark::Peek)});
    const std::string hello = test::tlsRecordStart(40) + std::string(10, 'x') + "blocked.example" + std::string(11, 'y');
    // The first 20 bytes start at sequence 1, after the SYN, and leave the record short of its
    // declared length. The engine holds them, emits nothing and asks the judge nothing.
    EXPECT_TRUE(deliver({.sequence = 1, .payload = hello.substr(0, 20)}, FlowMark::Peek, t0 + 1ms).empty());
    EXPECT_TRUE(judge.peeked.empty());
    // The second piece starts at 1 + 20 = 21, so it joins the first and makes the record whole.
    // The judge peeks once at all of it, and both held packets, ids 2 and 3, leave with Drop.
    EXPECT_EQ(deliver({.sequence = 21, .payload = hello.substr(20)}, FlowMark::Peek, t0 + 2ms),
              (std::vector{verdict(2, FlowMark::Drop), verdict(3, FlowMark::Drop)}));
    EXPECT_EQ(judge.peeked, std::vector{hello});
    EXPECT_EQ(engine.heldFlowCount(), 0u);
    EXPECT_EQ(counters.peeked, 1u);
    // dropped counts one flow, not the two packets released.
    EXPECT_EQ(counters.dropped, 1u);
}

TEST_F(VerdictEngineTest, holdDeadlineDecidesOnWhatArrived)
{
    const std::string partial = test::tlsRecordStart(1000) + "only the start";
    EXPECT_TRUE(deliver({.payload = partial}, FlowMark::Peek, t0).empty());
    // Nothing is released at 299 ms. The deadline is 300 ms after the held packet and is met at
    // exactly 300 ms, when the flow is judged on the partial bytes alone.
    EXPECT_TRUE(tick(t0 + 299ms).empty());
    EXPECT_EQ(engine.nextDeadline(), t0 + 300ms);
    EXPECT_EQ(tick(t0 + 300ms), std::vector{verdict(1, FlowMark::Allow)});
    EXPECT_EQ(judge.peeked, std::vector{partial});
}

TEST_F(VerdictEngineTest, midStreamBytesOfAnUnknownFlowAreDecidedAtOnce)
{
    // A flow peeked by an earlier run of the service sends its next segment.
    EXPECT_EQ(deliver({.payload = "\x17\x03\x03 application data"}, FlowMark::Peek, t0),
              std::vector{verdict(1, FlowMark::Allow)});
    EXPECT_EQ(judge.flows.size(), 0u);
    EXPECT_EQ(engine.heldFlowCount(), 0u);
}

TEST_F(VerdictEngineTest, withoutAProviderPacketsPassUnjudgedAndHeldFlowsAreDecidedBeforeItGoes)
{
    const std::string partial = test::tlsRecordStart(1000) + "part";
    EXPECT_TRUE(deliver({.payload = partial}, FlowMark::Peek, t0).empty());
    std::vector<PacketVerdict> released;
    // Held flows are decided while the judge is still installed; decideAllHeld releases the
    // partial flow now with Allow instead of waiting for its deadline.
    engine.decideAllHeld(t0, released);
    EXPECT_EQ(released, std::vector{verdict(1, FlowMark::Allow)});
    // With no judge, a new flow passes with the Unjudged mark and passedUnjudged counts it.
    engine.setJudge(nullptr);
    EXPECT_EQ(deliver(syn, FlowMark::Unjudged, t0), std::vector{verdict(2, FlowMark::Unjudged)});
    EXPECT_EQ(counters.passedUnjudged, 1u);
}

TEST_F(VerdictEngineTest, theSinkLearnsOfEveryAllowedFlowWithTheBytesItWasJudgedOn)
{
    struct RecordingSink final : AllowedFlowSink {
        std::vector<std::pair<std::uint16_t, std::string>> allowed; // source port, first bytes
        void flowAllowed(const FlowKey &key, std::span<const std::uint8_t> bytes, SteadyTime) override
        {
            allowed.emplace_back(key.sourcePort, std::string(bytes.begin(), bytes.end()));
        }
    } sink;
    engine.setAllowedFlowSink(&sink);
    // Port 1 is allowed on its SYN, so the sink gets it with no bytes. Port 2 is dropped and never
    // reported.
    judge.newFlowVerdict = FlowVerdict::Allow;
    (void)deliver({.sourcePort = 1, .tcpFlags = 0x02}, FlowMark::Unjudged, t0);
    judge.newFlowVerdict = FlowVerdict::Drop;
    (void)deliver({.sourcePort = 2, .tcpFlags = 0x02}, FlowMark::Unjudged, t0);
    // Datagrams are peeked at once: port 3's query is allowed and reported with its payload, while
    // port 4's contains "bad" and is dropped.
    judge.newFlowVerdict = FlowVerdict::PeekOutbound;
    judge.dropWhenDataContains = "bad";
    (void)deliver({.protocol = 17, .sourcePort = 3, .destinationPort = 53, .payload = "good query"}, FlowMark::Unjudged, t0);
    (void)deliver({.protocol = 17, .sourcePort = 4, .destinationPort = 53, .payload = "bad query"}, FlowMark::Unjudged, t0);
    const std::string partial = test::tlsRecordStart(1000) + "held";
    (void)deliver({.sourcePort = 5, .payload = partial}, FlowMark::Peek, t0);
    // Port 5 is still held, so only ports 1 and 3 have reached the sink. The timer at 1 s passes
    // its 300 ms deadline and adds port 5 with the partial bytes the judge saw, after the other
    // two.
    EXPECT_EQ(sink.allowed.size(), 2u) << "a held flow is not allowed yet";
    (void)tick(t0 + 1s);
    const std::vector<std::pair<std::uint16_t, std::string>> expected = {{1, ""}, {3, "good query"}, {5, partial}};
    EXPECT_EQ(sink.allowed, expected);
}

TEST_F(VerdictEngineTest, unreadablePacketsPassAsTheyCame)
{
    std::vector<PacketVerdict> out;
    const std::vector<std::uint8_t> garbage = {0x45, 0x00};
    // The id is passed directly rather than through deliver. Two bytes cannot be parsed, so the
    // packet returns with its mark exactly as given and no flow mark added.
    engine.onPacket({9, kForeignMarkBits, garbage}, t0, out);
    EXPECT_EQ(out, (std::vector<PacketVerdict>{{9, kForeignMarkBits}}));
    EXPECT_EQ(counters.unparsed, 1u);
}

TEST_F(VerdictEngineTest, manyHeldFlowsKeepTheirOwnBytes)
{
    judge.dropWhenDataContains = "bad";
    const std::string start = test::tlsRecordStart(15); // completed by the 11 bytes below
    // 2000 distinct source ports make 2000 separate held flows, each keeping its own copy of the
    // same start.
    for (std::uint16_t port = 1; port <= 2000; ++port)
        EXPECT_TRUE(deliver({.sourcePort = port, .sequence = 0, .payload = start}, FlowMark::Peek, t0).empty());
    EXPECT_EQ(engine.heldFlowCount(), 2000u);
    for (std::uint16_t port = 1; port <= 2000; ++port) {
        // The second segment starts at sequence 9, right after the start. Both payloads are 11
        // bytes, hence the "!" padding, so each one completes its flow's record. Odd ports carry
        // "bad" and are dropped, which gives 1000 dropped flows.
        const auto out = deliver({.sourcePort = port, .sequence = 9, .payload = port % 2 ? "bad.example" : "ok.example!"},
                                 FlowMark::Peek, t0 + 1ms);
        // Each completing segment releases two verdicts, one for the held start and one for
        // itself.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(flowMarkOf(out[0].mark), port % 2 ? FlowMark::Drop : FlowMark::Allow);
    }
    EXPECT_EQ(counters.dropped, 1000u);
}

} // namespace
} // namespace halvo::filtersvc
