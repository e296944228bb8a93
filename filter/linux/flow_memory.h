#pragma once
// The flows this run of the service let through, each with what it was judged by: its address
// (in the key) and the TLS server name read from its first bytes, if any. Bounded: when full, a
// new flow is not remembered (the caller prunes what conntrack forgot and tries later). A name
// is stored once however many flows share it: a browser opens many flows to few names.
// Single-threaded; pure.

#include "filter/filter_state.h"
#include "filter/string_set.h"
#include "filter/linux/flow_key.h"

#include <cstddef>
#include <cstdint>
#include <absl/container/flat_hash_map.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvo::filtersvc {

class FlowMemory {
public:
    explicit FlowMemory(std::size_t capacity) : _capacity(capacity) {}
    FlowMemory(const FlowMemory &) = delete;
    FlowMemory &operator=(const FlowMemory &) = delete;

    // An empty name means none was read (an empty name is judged like none). A flow remembered
    // again (its tuple reused) takes the new name. False when full and the flow is new.
    bool remember(const FlowKey &key, std::string_view serverName);
    bool forget(const FlowKey &key);
    // Starts fetching the table's memory for the key, for a remember() soon after.
    void prefetch(const FlowKey &key) const { _flows.prefetch(key); }
    // Forgets every flow `isAlive` says no to; returns how many.
    std::size_t forgetUnless(const std::function<bool(const FlowKey &)> &isAlive);

    // The remembered flows a filter with this state would drop if they were new now: the
    // address and host rules first, then the server name. Logs nothing.
    std::vector<FlowKey> flowsDroppedBy(const filter::FilterState &state) const;

    std::optional<std::string_view> serverNameOf(const FlowKey &key) const;
    std::size_t size() const { return _flows.size(); }
    std::size_t capacity() const { return _capacity; }
    bool isFull() const { return _flows.size() >= _capacity; }
    std::size_t distinctNames() const { return _names.size(); }

private:
    // Name → how many remembered flows carry it. Nodes never move, so flows point at them.
    using NameTable = std::unordered_map<std::string, std::uint32_t, filter::StringHash, std::equal_to<>>;
    using Name = NameTable::value_type;

    const Name *acquire(std::string_view name);
    void release(const Name *name);

    std::size_t _capacity;
    NameTable _names;
    absl::flat_hash_map<FlowKey, const Name *, FlowKeyHash> _flows; // nullptr: no name
};

} // namespace halvo::filtersvc
