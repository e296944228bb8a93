#pragma once
// Flow records keyed by five-tuple that live until a fixed time after they were added. Every
// record gets the same lifetime, so expiry order is insertion order: a FIFO of (deadline, key)
// finds the expired ones in O(1) each, and lookups stay O(1) however many flows are held.
// Single-threaded; time comes from the caller.

#include "filter/linux/flow_key.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvo::filtersvc {

using SteadyTime = std::chrono::steady_clock::time_point;

template <typename Value>
class ExpiringFlowTable {
public:
    explicit ExpiringFlowTable(std::chrono::steady_clock::duration lifetime) : _lifetime(lifetime) {}

    // Replaces any record under the same key; the new one gets a full lifetime.
    Value &insert(const FlowKey &key, Value value, SteadyTime now)
    {
        const std::uint64_t generation = ++_nextGeneration;
        auto [it, inserted] = _records.insert_or_assign(key, Entry{std::move(value), now + _lifetime, generation});
        _expiry.push_back({now + _lifetime, key, generation});
        (void)inserted;
        return it->second.value;
    }

    Value *find(const FlowKey &key)
    {
        auto it = _records.find(key);
        return it == _records.end() ? nullptr : &it->second.value;
    }

    bool erase(const FlowKey &key) { return _records.erase(key) > 0; }

    // Removes and returns the records whose lifetime ended at or before now, oldest first.
    std::vector<std::pair<FlowKey, Value>> takeExpired(SteadyTime now)
    {
        std::vector<std::pair<FlowKey, Value>> expired;
        while (!_expiry.empty() && _expiry.front().deadline <= now) {
            const Pending pending = _expiry.front();
            _expiry.pop_front();
            auto it = _records.find(pending.key);
            // A key erased or re-inserted since leaves a stale FIFO entry behind: skip it.
            if (it == _records.end() || it->second.generation != pending.generation)
                continue;
            expired.emplace_back(it->first, std::move(it->second.value));
            _records.erase(it);
        }
        compactIfMostlyStale();
        return expired;
    }

    // The earliest deadline still pending, if any (possibly of an erased record: waking early
    // once is harmless).
    std::optional<SteadyTime> nextDeadline() const
    {
        if (_expiry.empty())
            return std::nullopt;
        return _expiry.front().deadline;
    }

    std::vector<std::pair<FlowKey, Value>> takeAll()
    {
        std::vector<std::pair<FlowKey, Value>> all;
        for (auto &[key, entry] : _records)
            all.emplace_back(key, std::move(entry.value));
        _records.clear();
        _expiry.clear();
        return all;
    }

    void clear()
    {
        _records.clear();
        _expiry.clear();
    }

    std::size_t size() const { return _records.size(); }
    // Deadlines still queued, stale ones included.
    std::size_t backlog() const { return _expiry.size(); }

private:
    struct Entry {
        Value value;
        SteadyTime deadline;
        std::uint64_t generation;
    };
    struct Pending {
        SteadyTime deadline;
        FlowKey key;
        std::uint64_t generation;
    };

    // Keys erased early (decided flows) leave their FIFO entries until their deadline; keep
    // that backlog bounded when records come and go much faster than they expire.
    void compactIfMostlyStale()
    {
        if (_expiry.size() < 1024 || _expiry.size() < 4 * _records.size())
            return;
        std::deque<Pending> live;
        for (const Pending &pending : _expiry) {
            auto it = _records.find(pending.key);
            if (it != _records.end() && it->second.generation == pending.generation)
                live.push_back(pending);
        }
        _expiry.swap(live);
    }

    std::chrono::steady_clock::duration _lifetime;
    std::unordered_map<FlowKey, Entry, FlowKeyHash> _records;
    std::deque<Pending> _expiry;
    std::uint64_t _nextGeneration = 0;
};

} // namespace halvo::filtersvc
