#pragma once
// The block list in canonical form, built once when the filter starts. A host is judged by
// looking up each of its label suffixes, so a verdict costs O(labels) whatever the list size,
// with the same answer as comparing the host against every entry in turn.

#include "filter/string_set.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvo::filter {

class BlockedDomainIndex {
public:
    BlockedDomainIndex() = default;
    explicit BlockedDomainIndex(const std::vector<std::string> &domains);

    // True when the canonical host equals a canonical entry or ends with "." + that entry.
    // Entries whose canonical form is empty match nothing.
    bool matches(std::string_view canonicalHost) const;

    std::size_t size() const { return _entries.size(); }

private:
    StringSet _entries;
};

} // namespace halvo::filter
