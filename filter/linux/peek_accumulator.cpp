/*
 * Collects in-order TCP payload into a buffer capped at the limit and reports when enough has
 * arrived to decide the flow.
 */
#include "filter/linux/peek_accumulator.h"

#include "filter/handshake_records.h"

#include <algorithm>

namespace halvo::filtersvc {

void PeekAccumulator::add(std::span<const std::uint8_t> payload, std::optional<std::uint32_t> sequence)
{
    if (payload.empty())
        return;
    // The first segment with a sequence sets the expectation; afterwards only a segment starting
    // exactly there is taken.
    if (sequence && _nextSequence && *sequence != *_nextSequence)
        return;
    const std::size_t room = _limit - std::min(_limit, _bytes.size());
    const auto taken = payload.first(std::min(room, payload.size()));
    _bytes.insert(_bytes.end(), taken.begin(), taken.end());
    // The expectation advances by the whole payload even when the cap kept only part of it,
    // wrapping at 32 bits.
    if (sequence)
        _nextSequence = *sequence + std::uint32_t(payload.size());
}

bool PeekAccumulator::isComplete() const
{
    return _bytes.size() >= _limit || filter::isHandshakeStartSettled(_bytes);
}

} // namespace halvo::filtersvc
