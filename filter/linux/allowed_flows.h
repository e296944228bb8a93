#pragma once
// The flows this run of the service let through, remembered while conntrack holds them, and
// cut when a newly started configuration would drop them: an open tab of a site that became
// blocked must not go on working over the connections it already had.
//
// Fed by the verdict engine; pruned by listing conntrack every listInterval while anything is
// remembered, and when the memory is full. With conntrackEvents, pruned by conntrack's destroy
// events instead, listing only when events were lost or the memory is full (then nothing runs
// while nothing happens). The provider host asks for the cut once a new configuration is in
// force. Loop thread only; time from the caller.

#include "filter/filter_state.h"
#include "filter/linux/allowed_flow_sink.h"
#include "filter/linux/conntrack_watch.h"
#include "filter/linux/flow_cutter.h"
#include "filter/linux/flow_memory.h"
#include "filter/linux/service_log.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvo::filtersvc {

struct AllowedFlowsOptions {
    // conntrack's own default limit per namespace; 0 remembers nothing and cuts nothing.
    std::size_t capacity = 262144;
    // Events find ended flows at once, but while anyone listens to them the kernel keeps event
    // state for every new conntrack entry of the namespace, ours or not: in a flood of new flows
    // that cost the service about 8% of its verdicts per CPU-second. A listing every
    // listInterval costs nothing per flow (about 1 ms per 1,000 flows listed).
    bool conntrackEvents = false;
    std::chrono::seconds listInterval{30};
    // Listings for lost events or a full memory come at most this often.
    std::chrono::seconds minListGap{10};
    // After reading events, the next are read this much later: when many flows end, each
    // wake-up then reads many events (a wake-up costs more than reading an event).
    std::chrono::milliseconds eventPause{50};
};

class AllowedFlows final : public AllowedFlowSink {
public:
    AllowedFlows(FlowCutter &cutter, ConntrackWatch &conntrack, ServiceLog &log, AllowedFlowsOptions options = {});

    // Starts watching conntrack (nothing when the capacity is 0).
    [[nodiscard]] Result<void> start(SteadyTime now);
    // The watch's descriptor (-1: none to watch), how to stop and resume watching it, and what
    // to do when it is readable.
    int eventFd() const { return _conntrack.fd(); }
    void setEventWatch(std::function<void(bool watched)> watch) { _watchEvents = std::move(watch); }
    void onEventsReadable(SteadyTime now);
    std::optional<SteadyTime> nextDeadline() const;
    void onTimer(SteadyTime now);

    // Cuts every remembered flow a provider with this state would drop; returns how many.
    std::size_t cutFlowsDroppedBy(const filter::FilterState &state);

    // "flowsCut", "rememberedFlows", "flowsNotRemembered", for the status request.
    nlohmann::json counters() const;
    const FlowMemory &memory() const { return _memory; }

    // AllowedFlowSink.
    void flowAllowed(const FlowKey &key, std::span<const std::uint8_t> firstBytes, SteadyTime now) override;

private:
    void listConntrack(SteadyTime now);

    FlowCutter &_cutter;
    ConntrackWatch &_conntrack;
    ServiceLog &_log;
    AllowedFlowsOptions _options;
    FlowMemory _memory;
    std::function<void(bool)> _watchEvents;
    std::optional<SteadyTime> _eventsResumeAt;
    bool _eventsDelivered = false;
    bool _listingWanted = false;
    bool _fullReported = false;
    SteadyTime _lastListing{};
    std::uint64_t _flowsCut = 0;
    std::uint64_t _notRemembered = 0;
};

} // namespace halvo::filtersvc
