#pragma once
// Turns queued packets into packet verdicts: the first packet of a new flow goes to the
// provider as a FlowInfo; a flow the provider wants to peek is held until its first outbound
// bytes are gathered (or the hold deadline passes) and then decided once. Every verdict is an
// accept carrying the decision in the packet mark; the rules save it into the conntrack mark and
// reject dropped flows, so the client fails at once instead of hanging.
// Single-threaded (the verdict loop); time comes from the caller. Pure apart from the judge.

#include "filter/linux/allowed_flow_sink.h"
#include "filter/linux/decision_counters.h"
#include "filter/linux/expiring_flow_table.h"
#include "filter/linux/flow_judge.h"
#include "filter/linux/packet_facts.h"
#include "filter/linux/peek_accumulator.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace halvo::filtersvc {

struct QueuedPacket {
    std::uint32_t id = 0;
    std::uint32_t mark = 0;
    std::span<const std::uint8_t> bytes;
};

struct PacketVerdict {
    std::uint32_t id = 0;
    std::uint32_t mark = 0; // the packet's mark with the flow decision bits set
    friend bool operator==(const PacketVerdict &, const PacketVerdict &) = default;
};

struct VerdictEngineOptions {
    // Long enough for the second half of a ClientHello written in two parts without
    // TCP_NODELAY, which the kernel sends ≈205 ms after the first.
    std::chrono::milliseconds holdDeadline{300};
    // A rejected SYN or datagram leaves no conntrack entry: its retries come back as new flows.
    std::chrono::milliseconds dropCacheLifetime{3000};
    std::size_t maxHeldFlows = 16384;
};

class VerdictEngine {
public:
    VerdictEngine(DecisionCounters &counters, VerdictEngineOptions options = {});

    // nullptr while no provider runs: queued packets then pass without a decision.
    // Forgets cached drops, which belonged to the previous provider.
    void setJudge(FlowJudge *judge);
    // Told of each flow let through with a decision (nullptr: nobody).
    void setAllowedFlowSink(AllowedFlowSink *sink) { _allowedSink = sink; }

    void onPacket(const QueuedPacket &packet, SteadyTime now, std::vector<PacketVerdict> &out);
    // Decides the flows whose hold deadline has passed, on what they have sent so far.
    void onTimer(SteadyTime now, std::vector<PacketVerdict> &out);
    // Decides every held flow now (before the provider stops).
    void decideAllHeld(SteadyTime now, std::vector<PacketVerdict> &out);
    std::optional<SteadyTime> nextDeadline() const;
    std::size_t heldFlowCount() const { return _held.size(); }

private:
    struct HeldPacket {
        std::uint32_t id;
        std::uint32_t mark;
    };
    struct HeldFlow {
        PeekAccumulator bytes{filter::kPeekOutboundBytes};
        std::vector<HeldPacket> packets;
    };
    struct Nothing {};

    void judgeNewFlow(const QueuedPacket &packet, const PacketFacts &facts, SteadyTime now,
                      std::vector<PacketVerdict> &out);
    void peek(const QueuedPacket &packet, const PacketFacts &facts, SteadyTime now, std::vector<PacketVerdict> &out);
    void decideHeld(const FlowKey &key, HeldFlow &flow, SteadyTime now, std::vector<PacketVerdict> &out);
    void decide(const FlowKey &key, std::span<const std::uint8_t> bytes, std::span<const HeldPacket> packets,
                SteadyTime now, std::vector<PacketVerdict> &out);
    void countOutcome(bool dropped);

    DecisionCounters &_counters;
    VerdictEngineOptions _options;
    FlowJudge *_judge = nullptr;
    AllowedFlowSink *_allowedSink = nullptr;
    ExpiringFlowTable<HeldFlow> _held;
    ExpiringFlowTable<Nothing> _recentDrops;
};

// The FlowInfo of a new outbound flow: a socket flow with no remote host name, the numeric
// destination address as endpoint host.
filter::FlowInfo flowInfoOf(const FlowKey &key);

} // namespace halvo::filtersvc
