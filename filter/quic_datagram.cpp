/*
 * Sorts a UDP flow's first datagram into a possible QUIC client Initial or anything else, reading
 * only its size, first bit and four version bytes.
 */
#include "filter/quic_datagram.h"

#include <algorithm>

namespace halvo::filter {

FirstDatagram firstDatagramOf(std::span<const std::uint8_t> datagram)
{
    constexpr std::size_t kMinimumInitialDatagram = 1200;
    constexpr std::uint8_t kLongHeaderForm = 0x80;
    if (datagram.size() < kMinimumInitialDatagram || !(datagram[0] & kLongHeaderForm))
        return FirstDatagram::Other;
    // The size check already ensures that bytes 1 to 4 exist.
    const auto version = datagram.subspan(1, 4);
    const bool versionNegotiation = std::all_of(version.begin(), version.end(), [](std::uint8_t b) { return b == 0; });
    return versionNegotiation ? FirstDatagram::Other : FirstDatagram::QuicLongHeader;
}

} // namespace halvo::filter
