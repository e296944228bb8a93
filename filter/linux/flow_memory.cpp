/*
 * Keeps the append-only flow log and a reference-counted table of server names that the entries
 * point into, and answers which remembered flows a new filter state would drop. Removal compacts
 * the log in place and gives back names, so a name leaves the table when its last entry goes.
 * Reads walk the log from the newest entry and take each five-tuple's first hit as its latest
 * flow. Judging reuses the filter's new-flow and server-name decisions with a log that discards
 * every line.
 */
#include "filter/linux/flow_memory.h"

#include "filter/filter_log.h"
#include "filter/flow_decision.h"
#include "filter/outbound_data_decision.h"
#include "filter/linux/verdict_engine.h"

#include <absl/container/flat_hash_set.h>

namespace halvo::filtersvc {
namespace {

// Judging a remembered flow again is not a decision about a new flow: its lines would repeat
// those of the flow's first judgement and count twice in the status by rule.
class SilentLog final : public filter::FilterLog {
public:
    void write(std::string_view) override {}
};

filter::FlowVerdict newFlowVerdict(const FlowKey &key, const filter::FilterState &state)
{
    filter::FlowInfo flow = flowInfoOf(key);
    // A remembered datagram flow was let through, so its first datagram opened no QUIC
    // connection; that rule does not depend on the configuration.
    if (key.protocol == kProtocolUdp)
        flow.firstDatagram = filter::FirstDatagram::Other;
    SilentLog silent;
    return filter::handleNewFlow(flow, state, silent);
}

bool isNameDropped(std::string_view name, const filter::FilterState &state)
{
    SilentLog silent;
    return filter::judgeServerName(name, state, silent) == filter::DataVerdict::Drop;
}

} // namespace

// Bumps the count of an existing name, or inserts it at zero first; the returned pointer is to the
// table node, which stays valid across later inserts because unordered_map nodes do not move.
const FlowMemory::Name *FlowMemory::acquire(std::string_view name)
{
    if (name.empty())
        return nullptr;
    auto it = _names.find(name);
    if (it == _names.end())
        it = _names.emplace(std::string(name), 0).first;
    ++it->second;
    return &*it;
}

void FlowMemory::release(const Name *name)
{
    if (!name)
        return;
    // The lookup goes by the stored text, not by pointer; the count reaching zero erases the node,
    // so no entry may still point at it.
    auto it = _names.find(std::string_view(name->first));
    if (it != _names.end() && --it->second == 0)
        _names.erase(it);
}

bool FlowMemory::remember(const FlowKey &key, std::string_view serverName)
{
    if (isFull())
        return false;
    _entries.push_back({key, acquire(serverName)});
    return true;
}

template <typename Keep>
void FlowMemory::keepOnly(Keep keep)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < _entries.size(); ++i) {
        if (!keep(i)) {
            release(_entries[i].name);
            continue;
        }
        // Kept entries slide down over removed ones in their order, so one pass suffices and the
        // vector is only shrunk at the end.
        _entries[kept++] = _entries[i];
    }
    _entries.resize(kept);
}

std::size_t FlowMemory::forget(std::span<const FlowKey> keys)
{
    if (keys.empty() || _entries.empty())
        return 0;
    const absl::flat_hash_set<FlowKey, FlowKeyHash> gone(keys.begin(), keys.end());
    const std::size_t before = _entries.size();
    keepOnly([&](std::size_t i) { return !gone.contains(_entries[i].key); });
    return before - _entries.size();
}

template <typename Visit>
void FlowMemory::forEachLatest(Visit visit) const
{
    // From the newest: the first entry met of a five-tuple is its latest flow.
    absl::flat_hash_set<FlowKey, FlowKeyHash> seen;
    for (std::size_t i = _entries.size(); i-- > 0;) {
        if (seen.insert(_entries[i].key).second)
            visit(i);
    }
}

std::size_t FlowMemory::forgetUnless(const std::function<bool(const FlowKey &)> &isAlive)
{
    // Entries never visited stay false, so older entries of a reused five-tuple are dropped
    // without being counted; e.g. entries A,B,A with A dead give ended 1 and remove both A
    // entries.
    std::vector<bool> keep(_entries.size());
    std::size_t ended = 0;
    forEachLatest([&](std::size_t i) {
        keep[i] = isAlive(_entries[i].key);
        ended += keep[i] ? 0 : 1;
    });
    keepOnly([&](std::size_t i) { return keep[i]; });
    return ended;
}

std::vector<FlowKey> FlowMemory::flowsDroppedBy(const filter::FilterState &state) const
{
    // Many flows share a name: judge each name once.
    std::unordered_map<const Name *, bool> nameDropped;
    std::vector<FlowKey> dropped;
    forEachLatest([&](std::size_t i) {
        const Entry &entry = _entries[i];
        bool drop = false;
        switch (newFlowVerdict(entry.key, state)) {
        case filter::FlowVerdict::Drop: drop = true; break;
        case filter::FlowVerdict::Allow: break;
        case filter::FlowVerdict::PeekOutbound:
            if (entry.name) {
                // The cache is keyed by the name node's address, which is unique per distinct
                // name.
                auto [it, added] = nameDropped.try_emplace(entry.name, false);
                if (added)
                    it->second = isNameDropped(entry.name->first, state);
                drop = it->second;
            }
            break;
        }
        if (drop)
            dropped.push_back(entry.key);
    });
    return dropped;
}

std::optional<std::string_view> FlowMemory::serverNameOf(const FlowKey &key) const
{
    for (auto entry = _entries.rbegin(); entry != _entries.rend(); ++entry) {
        if (entry->key == key)
            return entry->name ? std::string_view(entry->name->first) : std::string_view();
    }
    return std::nullopt;
}

} // namespace halvo::filtersvc
