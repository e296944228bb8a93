#include "filter/linux/peek_accumulator.h"

#include <algorithm>

namespace halvo::filtersvc {
namespace {

constexpr std::uint8_t kTlsHandshakeRecord = 22;
constexpr std::size_t kTlsRecordHeader = 5;

} // namespace

void PeekAccumulator::add(std::span<const std::uint8_t> payload, std::optional<std::uint32_t> sequence)
{
    if (payload.empty())
        return;
    if (sequence && _nextSequence && *sequence != *_nextSequence)
        return;
    const std::size_t room = _limit - std::min(_limit, _bytes.size());
    const auto taken = payload.first(std::min(room, payload.size()));
    _bytes.insert(_bytes.end(), taken.begin(), taken.end());
    if (sequence)
        _nextSequence = *sequence + std::uint32_t(payload.size());
}

bool PeekAccumulator::isComplete() const
{
    if (_bytes.size() >= _limit)
        return true;
    if (_bytes.empty())
        return false;
    // Anything but a handshake record of TLS 1.x will never become a ClientHello.
    if (_bytes[0] != kTlsHandshakeRecord || (_bytes.size() >= 2 && _bytes[1] != 3))
        return true;
    if (_bytes.size() < kTlsRecordHeader)
        return false;
    const std::size_t recordLength = (std::size_t(_bytes[3]) << 8) | _bytes[4];
    return _bytes.size() >= kTlsRecordHeader + recordLength;
}

} // namespace halvo::filtersvc
