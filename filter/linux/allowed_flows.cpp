/*
 * Keeps a bounded memory of the flows the verdict engine allowed, keyed by FlowKey with the TLS
 * server name from their first bytes, and cuts the ones a new configuration drops. Ended flows
 * leave the memory in one of two ways: through conntrack destroy events read in onEventsReadable,
 * or through full conntrack listings driven by nextDeadline and onTimer. _listingWanted,
 * _lastListing and _eventsResumeAt form the shared timer state. A failed read, lost events or a
 * full memory ask for a listing, and listings run at most once per minListGap.
 */
#include "filter/linux/allowed_flows.h"

#include "filter/outbound_data_decision.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace halvo::filtersvc {

AllowedFlows::AllowedFlows(FlowCutter &cutter, ConntrackWatch &conntrack, ServiceLog &log, AllowedFlowsOptions options)
    : _cutter(cutter), _conntrack(conntrack), _log(log), _options(options), _memory(options.capacity)
{
}

Result<void> AllowedFlows::start(SteadyTime now)
{
    // The listing clock starts here even when nothing is watched, so the first periodic listing
    // comes listInterval after start.
    _lastListing = now;
    // With capacity 0 or events turned off, conntrack is not started and _eventsDelivered stays
    // false. Listings then run every listInterval while anything is remembered.
    if (_options.capacity == 0 || !_options.conntrackEvents)
        return {};
    auto started = _conntrack.start();
    if (!started)
        return fail(started.error().code, started.error().detail);
    // When the watch starts but events never arrive, the service falls back to periodic listing,
    // as the log line says.
    _eventsDelivered = *started == ConntrackEvents::Delivered;
    if (!_eventsDelivered)
        _log.service("conntrack sends no events here: ended flows are found by listing conntrack every "
                     + std::to_string(_options.listInterval.count()) + " s");
    return {};
}

void AllowedFlows::flowAllowed(const FlowKey &key, std::span<const std::uint8_t> firstBytes, SteadyTime)
{
    if (_options.capacity == 0)
        return;
    // The name is empty when the flow was allowed before any bytes arrived or when no server name
    // was found in them.
    const std::string serverName =
        firstBytes.empty() ? std::string() : filter::serverNameOfFirstBytes(firstBytes).value_or(std::string());
    if (_memory.remember(key, serverName))
        return;
    ++_notRemembered;
    // A listing is requested to drop ended flows and free room. The full-memory line is logged
    // only once, until a listing leaves room again.
    _listingWanted = true;
    if (!_fullReported) {
        _fullReported = true;
        _log.service("the memory of open flows is full (" + std::to_string(_memory.capacity())
                     + "): new flows are not remembered, and not cut, until ended ones are forgotten");
    }
}

void AllowedFlows::onEventsReadable(SteadyTime now)
{
    // The watch pauses for eventPause after each read, so several endings are read in one wake-up.
    // _eventsResumeAt is set only when a watch callback exists, and onTimer relies on that when it
    // resumes the watch.
    if (_watchEvents) {
        _watchEvents(false);
        _eventsResumeAt = now + _options.eventPause;
    }
    auto ended = _conntrack.takeEnded();
    if (!ended) {
        _log.service(ended.error().detail);
        // After a failed read, or when events were lost, ended flows may be unknown, so a full
        // listing is requested.
        _listingWanted = true;
        return;
    }
    _memory.forget(ended->flows);
    if (ended->eventsLost)
        _listingWanted = true;
}

std::optional<SteadyTime> AllowedFlows::nextDeadline() const
{
    // Returns the earliest of three times: resuming events, the gap-limited listing, and the
    // periodic listing. nullopt means no timer is needed. Example: with the last listing at 100 s,
    // minListGap 10 s and listInterval 30 s, the candidates are 110 s and 130 s, so the deadline
    // is 110 s unless the resume time is earlier.
    std::optional<SteadyTime> due = _eventsResumeAt;
    if (_listingWanted) {
        const SteadyTime listing = _lastListing + _options.minListGap;
        due = due ? std::min(*due, listing) : listing;
    }
    if (!_eventsDelivered && _memory.size() > 0) {
        const SteadyTime periodic = _lastListing + _options.listInterval;
        due = due ? std::min(*due, periodic) : periodic;
    }
    return due;
}

void AllowedFlows::onTimer(SteadyTime now)
{
    if (_eventsResumeAt && *_eventsResumeAt <= now) {
        _eventsResumeAt.reset();
        _watchEvents(true);
    }
    // These conditions mirror nextDeadline. If they differed, the loop would wake at a deadline
    // and then not list.
    const bool listingDue = (_listingWanted && _lastListing + _options.minListGap <= now)
        || (!_eventsDelivered && _memory.size() > 0 && _lastListing + _options.listInterval <= now);
    if (listingDue)
        listConntrack(now);
}

void AllowedFlows::listConntrack(SteadyTime now)
{
    // The clock is updated before trying, so a failed listing also waits minListGap before it is
    // retried.
    _lastListing = now;
    auto alive = _conntrack.listAllowed();
    if (!alive) {
        _log.service(alive.error().detail);
        return; // wanted still: tried again after the gap
    }
    _listingWanted = false;
    // Every remembered flow that conntrack no longer holds is forgotten.
    const std::unordered_set<FlowKey, FlowKeyHash> held(alive->begin(), alive->end());
    _memory.forgetUnless([&held](const FlowKey &flow) { return held.contains(flow); });
    // The report flag is cleared once there is room, so a later fill is logged again.
    if (!_memory.isFull())
        _fullReported = false;
}

std::size_t AllowedFlows::cutFlowsDroppedBy(const filter::FilterState &state)
{
    if (_memory.size() == 0)
        return 0;
    const std::vector<FlowKey> flows = _memory.flowsDroppedBy(state);
    if (flows.empty())
        return 0;
    const auto started = std::chrono::steady_clock::now();
    const CutResult result = _cutter.cut(flows);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::size_t cut = 0, gone = 0, failed = 0;
    std::vector<FlowKey> forgotten;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        // Outcomes missing beyond the length of result.outcomes count as Failed. Flows that were
        // cut and flows that had already ended are both forgotten.
        const CutOutcome outcome = i < result.outcomes.size() ? result.outcomes[i] : CutOutcome::Failed;
        if (outcome == CutOutcome::Failed) {
            ++failed; // still remembered: the next configuration tries again
            continue;
        }
        forgotten.push_back(flows[i]);
        ++(outcome == CutOutcome::Cut ? cut : gone);
    }
    _memory.forget(forgotten);
    _flowsCut += cut;
    // Example: cut 3, gone 1 and failed 2 give "cut 3 open flows the new configuration drops in 12
    // ms (1 more had ended); 2 could not be cut: " followed by the cutter's error text.
    std::string line = "cut " + std::to_string(cut) + (cut == 1 ? " open flow" : " open flows")
        + " the new configuration drops in " + std::to_string(took.count()) + " ms";
    if (gone > 0)
        line += " (" + std::to_string(gone) + " more had ended)";
    if (failed > 0)
        line += "; " + std::to_string(failed) + " could not be cut: " + result.error;
    _log.service(line);
    return cut;
}

nlohmann::json AllowedFlows::counters() const
{
    return {{"flowsCut", _flowsCut}, {"rememberedFlows", _memory.size()}, {"flowsNotRemembered", _notRemembered}};
}

} // namespace halvo::filtersvc
