#include "filter/blocked_domain_index.h"

#include "filter/canonical_host.h"
#include "filter/idna_host.h"

#include <algorithm>

#include <array>
#include <bit>

namespace halvo::filter {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// FNV-1a over the bytes from last to first: the value for text[i..] extends the one for
// text[i+1..] by one step.
std::uint64_t extendBackwards(std::uint64_t hash, char c)
{
    return (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
}

// MurmurHash3's finaliser: spreads FNV's weak low bits before they pick a slot.
std::uint64_t slotHash(std::uint64_t hash)
{
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 33);
}

std::uint32_t tagOf(std::uint64_t hash)
{
    return static_cast<std::uint32_t>(hash >> 32);
}

std::uint64_t textHash(std::string_view text)
{
    std::uint64_t hash = kFnvOffset;
    for (auto it = text.rbegin(); it != text.rend(); ++it)
        hash = extendBackwards(hash, *it);
    return slotHash(hash);
}

} // namespace

BlockedDomainIndex::BlockedDomainIndex(const std::vector<std::string> &domains)
{
    _slots.resize(std::bit_ceil(std::max<std::size_t>(domains.size() * 2, 16)));
    for (const std::string &domain : domains) {
        const std::string entry = canonicalHost(domain);
        if (entry.empty())
            continue;
        if (std::optional<std::string> ascii = asciiHost(entry))
            insert(std::move(*ascii));
        else if (std::find(_invalidEntries.begin(), _invalidEntries.end(), domain) == _invalidEntries.end())
            _invalidEntries.push_back(domain);
    }
}

void BlockedDomainIndex::insert(std::string entry)
{
    const std::uint64_t hash = textHash(entry);
    if (contains(hash, entry))
        return;
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        if (_slots[i].entry == kEmpty) {
            _slots[i] = {tagOf(hash), static_cast<std::uint32_t>(_entries.size())};
            _entries.push_back(std::move(entry));
            return;
        }
    }
}

bool BlockedDomainIndex::contains(std::uint64_t hash, std::string_view suffix) const
{
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &slot = _slots[i];
        if (slot.entry == kEmpty)
            return false;
        if (slot.tag == tagOf(hash) && _entries[slot.entry] == suffix)
            return true;
    }
}

bool BlockedDomainIndex::matches(std::string_view canonicalHost) const
{
    if (_entries.empty() || canonicalHost.empty())
        return false;
    // "host ends with '.' + entry" holds exactly when entry is the text after one of the host's
    // dots, so the host itself and the text after each dot are the only candidates. Their slots
    // are fetched together before any is probed: with a large list each is a cache miss, and
    // overlapping them keeps a verdict near the cost of one.
    constexpr std::size_t kBatch = 16;
    std::array<std::uint64_t, kBatch> hashes;
    std::array<std::size_t, kBatch> starts;
    std::size_t count = 0;
    auto probeBatch = [&] {
        for (std::size_t j = 0; j < count; ++j) {
            if (contains(hashes[j], canonicalHost.substr(starts[j])))
                return true;
        }
        count = 0;
        return false;
    };
    const std::size_t mask = _slots.size() - 1;
    std::uint64_t hash = kFnvOffset;
    for (std::size_t i = canonicalHost.size(); i-- > 0;) {
        hash = extendBackwards(hash, canonicalHost[i]);
        if (i != 0 && canonicalHost[i - 1] != '.')
            continue;
        hashes[count] = slotHash(hash);
        starts[count] = i;
        __builtin_prefetch(&_slots[hashes[count] & mask]);
        if (++count == kBatch && probeBatch())
            return true;
    }
    return probeBatch();
}

} // namespace halvo::filter
