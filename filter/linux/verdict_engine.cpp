#include "filter/linux/verdict_engine.h"

#include "filter/linux/flow_mark.h"
#include "filter/quic_datagram.h"

namespace halvo::filtersvc {

using filter::DataVerdict;
using filter::FlowVerdict;

filter::FlowInfo flowInfoOf(const FlowKey &key)
{
    filter::FlowInfo info;
    info.isSocketFlow = true;
    info.endpointHost = destinationText(key);
    info.endpointPort = std::to_string(key.destinationPort);
    info.socketProtocol = key.protocol;
    info.socketType = key.protocol == kProtocolTcp ? 1 : 2;
    return info;
}

VerdictEngine::VerdictEngine(DecisionCounters &counters, VerdictEngineOptions options)
    : _counters(counters), _options(options), _held(options.holdDeadline), _recentDrops(options.dropCacheLifetime)
{
}

void VerdictEngine::setJudge(FlowJudge *judge)
{
    _judge = judge;
    _recentDrops.clear();
}

void VerdictEngine::countOutcome(bool dropped)
{
    ++(dropped ? _counters.dropped : _counters.allowed);
}

void VerdictEngine::onPacket(const QueuedPacket &packet, SteadyTime now, std::vector<PacketVerdict> &out)
{
    const auto facts = parsePacket(packet.bytes);
    // Undecidable packets pass: the service fails open, like the queue's bypass does.
    if (!facts) {
        ++_counters.unparsed;
        out.push_back({packet.id, packet.mark});
        return;
    }
    if (!_judge) {
        ++_counters.passedUnjudged;
        out.push_back({packet.id, packet.mark});
        return;
    }
    switch (flowMarkOf(packet.mark)) {
    case FlowMark::Unjudged:
        // A flow already held came back without its mark (its conntrack entry was replaced).
        if (_held.find(facts->key))
            peek(packet, *facts, now, out);
        else
            judgeNewFlow(packet, *facts, now, out);
        return;
    case FlowMark::Peek:
        // Also a flow peeked by an earlier run of the service, met mid-stream.
        peek(packet, *facts, now, out);
        return;
    case FlowMark::Allow:
    case FlowMark::Drop:
        out.push_back({packet.id, packet.mark});
        return;
    }
}

void VerdictEngine::judgeNewFlow(const QueuedPacket &packet, const PacketFacts &facts, SteadyTime now,
                                 std::vector<PacketVerdict> &out)
{
    if (_recentDrops.find(facts.key)) {
        ++_counters.cachedDrops;
        out.push_back({packet.id, withFlowMark(packet.mark, FlowMark::Drop)});
        return;
    }
    ++_counters.flowsJudged;
    filter::FlowInfo flow = flowInfoOf(facts.key);
    if (facts.key.protocol == kProtocolUdp)
        flow.firstDatagram = filter::firstDatagramOf(facts.payload);
    switch (_judge->judgeNewFlow(flow)) {
    case FlowVerdict::Allow:
        countOutcome(false);
        if (_allowedSink)
            _allowedSink->flowAllowed(facts.key, {}, now);
        out.push_back({packet.id, withFlowMark(packet.mark, FlowMark::Allow)});
        return;
    case FlowVerdict::Drop:
        countOutcome(true);
        _recentDrops.insert(facts.key, {}, now);
        out.push_back({packet.id, withFlowMark(packet.mark, FlowMark::Drop)});
        return;
    case FlowVerdict::PeekOutbound:
        if (!facts.payload.empty()) {
            // A datagram, or a TCP flow first seen mid-stream: its bytes are here already.
            peek(packet, facts, now, out);
            return;
        }
        out.push_back({packet.id, withFlowMark(packet.mark, FlowMark::Peek)});
        return;
    }
}

void VerdictEngine::peek(const QueuedPacket &packet, const PacketFacts &facts, SteadyTime now,
                         std::vector<PacketVerdict> &out)
{
    // Every segment of a peeked flow is queued; those without bytes (the handshake's last ACK,
    // window updates) have nothing to add and pass at once.
    if (facts.payload.empty()) {
        out.push_back({packet.id, withFlowMark(packet.mark, FlowMark::Peek)});
        return;
    }
    HeldFlow *flow = _held.find(facts.key);
    if (!flow) {
        // A datagram is a message of its own: nothing more will join it, so it is decided
        // on its own bytes at once, without a record.
        if (facts.key.protocol != kProtocolTcp || _held.size() >= _options.maxHeldFlows) {
            const HeldPacket single{packet.id, packet.mark};
            decide(facts.key, facts.payload.first(std::min(facts.payload.size(), filter::kPeekOutboundBytes)),
                   std::span(&single, 1), now, out);
            return;
        }
        flow = &_held.insert(facts.key, HeldFlow{}, now);
    }
    flow->packets.push_back({packet.id, packet.mark});
    flow->bytes.add(facts.payload, facts.key.protocol == kProtocolTcp ? std::optional(facts.tcpSequence) : std::nullopt);
    if (flow->bytes.isComplete()) {
        HeldFlow decided = std::move(*flow);
        _held.erase(facts.key);
        decideHeld(facts.key, decided, now, out);
    }
}

void VerdictEngine::decideHeld(const FlowKey &key, HeldFlow &flow, SteadyTime now, std::vector<PacketVerdict> &out)
{
    decide(key, flow.bytes.bytes(), flow.packets, now, out);
}

void VerdictEngine::decide(const FlowKey &key, std::span<const std::uint8_t> bytes, std::span<const HeldPacket> packets,
                           SteadyTime now, std::vector<PacketVerdict> &out)
{
    ++_counters.peeked;
    const bool drop = _judge->judgeOutboundData(bytes) == DataVerdict::Drop;
    countOutcome(drop);
    // A dropped first datagram leaves no conntrack entry behind (see above).
    if (drop && key.protocol == kProtocolUdp)
        _recentDrops.insert(key, {}, now);
    if (!drop && _allowedSink)
        _allowedSink->flowAllowed(key, bytes, now);
    const FlowMark mark = drop ? FlowMark::Drop : FlowMark::Allow;
    for (const HeldPacket &held : packets)
        out.push_back({held.id, withFlowMark(held.mark, mark)});
}

void VerdictEngine::onTimer(SteadyTime now, std::vector<PacketVerdict> &out)
{
    for (auto &[key, flow] : _held.takeExpired(now))
        decideHeld(key, flow, now, out);
    (void)_recentDrops.takeExpired(now);
}

void VerdictEngine::decideAllHeld(SteadyTime now, std::vector<PacketVerdict> &out)
{
    for (auto &[key, flow] : _held.takeAll()) {
        if (_judge) {
            decideHeld(key, flow, now, out);
        } else {
            for (const HeldPacket &held : flow.packets)
                out.push_back({held.id, held.mark});
        }
    }
}

std::optional<SteadyTime> VerdictEngine::nextDeadline() const
{
    const auto held = _held.nextDeadline();
    const auto drops = _recentDrops.nextDeadline();
    if (held && drops)
        return std::min(*held, *drops);
    return held ? held : drops;
}

} // namespace halvo::filtersvc
