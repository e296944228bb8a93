#pragma once
// The flows this run of the service let through, each with what it was judged by: its address
// (in the key) and the TLS server name read from its first bytes, if any. Bounded: when full, a
// new flow is not remembered (the caller prunes what conntrack forgot and tries later). A name
// is stored once however many flows share it: a browser opens many flows to few names.
//
// An append-only log, because remembering is on the packet path: a write at the log's end
// touches the memory the previous flow touched, where an insert into a hash table of 100,000
// flows missed the TLB and the cache on nearly every new flow. What reads the log is rare (a
// new configuration, a listing of conntrack) and pays for it instead: a five-tuple that a later
// flow reused is in the log twice until the next forgetUnless(), and readers take the latest.
// Single-threaded; pure.

#include "filter/filter_state.h"
#include "filter/string_set.h"
#include "filter/linux/flow_key.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

    // An empty name means none was read (an empty name is judged like none). False when full.
    bool remember(const FlowKey &key, std::string_view serverName);
    // Forgets every entry of these five-tuples; returns how many entries went.
    std::size_t forget(std::span<const FlowKey> keys);
    // Forgets every flow `isAlive` says no to, and the older entries of reused five-tuples;
    // returns how many flows ended (the older entries are not counted).
    std::size_t forgetUnless(const std::function<bool(const FlowKey &)> &isAlive);

    // The remembered flows a filter with this state would drop if they were new now: the
    // address and host rules first, then the server name. Each five-tuple once, judged by its
    // latest flow. Logs nothing.
    std::vector<FlowKey> flowsDroppedBy(const filter::FilterState &state) const;

    // The latest flow's name on this five-tuple (empty: none read).
    std::optional<std::string_view> serverNameOf(const FlowKey &key) const;
    // Entries: a reused five-tuple counts twice until the next forgetUnless().
    std::size_t size() const { return _entries.size(); }
    std::size_t capacity() const { return _capacity; }
    bool isFull() const { return _entries.size() >= _capacity; }
    std::size_t distinctNames() const { return _names.size(); }

private:
    // Name → how many entries carry it. Nodes never move, so entries point at them.
    using NameTable = std::unordered_map<std::string, std::uint32_t, filter::StringHash, std::equal_to<>>;
    using Name = NameTable::value_type;
    struct Entry {
        FlowKey key;
        const Name *name; // nullptr: no name
    };

    const Name *acquire(std::string_view name);
    void release(const Name *name);
    // Keeps the entries `keep` says yes to, in order, releasing the names of the others.
    template <typename Keep>
    void keepOnly(Keep keep);
    // Calls `visit` with the index of each five-tuple's latest entry, newest first.
    template <typename Visit>
    void forEachLatest(Visit visit) const;

    std::size_t _capacity;
    NameTable _names;
    std::vector<Entry> _entries; // oldest first
};

} // namespace halvo::filtersvc
