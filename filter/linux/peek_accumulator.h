#pragma once
// Gathers the first outbound bytes of one TCP flow from its segments, in sequence order, until
// there is enough to decide: kPeekOutboundBytes bytes, or the first handshake message complete
// (over as many TLS records as it was cut into), or bytes that cannot start a TLS handshake at
// all (those are decided at once). The deadline is the caller's. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace halvo::filtersvc {

class PeekAccumulator {
public:
    explicit PeekAccumulator(std::size_t limit) : _limit(limit) {}

    // Appends a segment when it continues the bytes gathered so far (sequence absent: always
    // appended). Retransmitted or out-of-order segments add nothing.
    void add(std::span<const std::uint8_t> payload, std::optional<std::uint32_t> sequence);

    bool isComplete() const;
    std::span<const std::uint8_t> bytes() const { return _bytes; }

private:
    std::size_t _limit;
    std::vector<std::uint8_t> _bytes;
    std::optional<std::uint32_t> _nextSequence;
};

} // namespace halvo::filtersvc
