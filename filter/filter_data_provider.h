#pragma once
// The content filter provider: holds the filter state between a start and the next, and judges
// new flows and their first outbound bytes against it. Owned by the service; all calls come
// from one thread, one at a time (no locks). start() blocks for the name lookups.

#include "filter/address_resolver.h"
#include "filter/filter_log.h"
#include "filter/filter_state.h"
#include "filter/flow_info.h"
#include "filter/verdicts.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>

namespace halvo::filter {

// Reads a vendor configuration and resolves its domains: the state a start installs. Blocking,
// touches no provider, so a service may run it off the verdict thread and then call
// FilterDataProvider::startWithState.
FilterState loadFilterState(const nlohmann::json &vendorConfiguration, AddressResolver &resolver);

class FilterDataProvider {
public:
    FilterDataProvider(FilterLog &log, AddressResolver &resolver);

    // Replaces the whole state from the vendor configuration (null = none), resolving the
    // listed domains, then logs the start line. Never fails.
    void start(const nlohmann::json &vendorConfiguration);
    // Installs a state built by loadFilterState and logs the start line.
    void startWithState(FilterState state);
    // Logs the stop line with the stop-reason code; the state stays as it is.
    void stop(std::int64_t reason);

    FlowVerdict handleNewFlow(const FlowInfo &flow);
    DataVerdict handleOutboundData(std::span<const std::uint8_t> bytes);

    const FilterState &state() const { return _state; }

private:
    FilterLog &_log;
    AddressResolver &_resolver;
    FilterState _state;
};

} // namespace halvo::filter
