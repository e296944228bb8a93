#pragma once
// The block list in canonical form, built once when the filter starts. A host is judged by
// looking up each of its label suffixes, so a verdict costs O(labels) whatever the list size,
// with the same answer as comparing the host against every entry in turn.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::filter {

class BlockedDomainIndex {
public:
    BlockedDomainIndex() = default;
    explicit BlockedDomainIndex(const std::vector<std::string> &domains);

    // True when the host (matchableHost form) equals an entry or ends with "." + that entry.
    // Entries are kept in canonical form, Unicode ones as A-labels (asciiHost).
    // Entries whose canonical form is empty match nothing.
    bool matches(std::string_view canonicalHost) const;

    // Distinct non-empty canonical entries.
    std::size_t size() const { return _entries.size(); }
    // Entries left out because their Unicode is no valid internationalised domain name, each
    // once, as given.
    const std::vector<std::string> &invalidEntries() const { return _invalidEntries; }

private:
    // Open addressing over the hash of each entry. The hash runs from the text's end towards
    // its start, so one backward pass over a host yields the hash of every suffix. The low bits
    // of a hash pick the slot, the high ones are kept as a tag: 8 bytes a slot, so a 500k list
    // takes 8 MiB of slots.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t entry = kEmpty; // index into _entries
    };
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    bool contains(std::uint64_t hash, std::string_view suffix) const;
    void insert(std::string entry);

    std::vector<std::string> _entries;
    std::vector<std::string> _invalidEntries;
    std::vector<Slot> _slots; // size a power of two, at most half full
};

} // namespace halvo::filter
