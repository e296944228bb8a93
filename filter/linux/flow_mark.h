#pragma once
// The per-flow decision as it travels in the packet mark and is kept in the conntrack mark.
// Two bits under kFlowMarkMask; every other bit of both marks belongs to someone else (VPN
// clients, container networks, meshes) and is kept. Bits 7 and 12 stay clear of the values such
// software commonly sets: whole-word fwmarks, 0x2000, 0x4000 / 0x8000, the 0xf00 nibble and the
// upper half.
//
// The rules never take these bits from a packet as it arrives: before a packet is queued they
// are set from the conntrack mark, and only the verdict of the queue changes them afterwards.

#include <cstdint>

namespace halvo::filtersvc {

inline constexpr std::uint32_t kFlowMarkMask = 0x00001080;

enum class FlowMark : std::uint32_t {
    Unjudged = 0x00000000,
    Allow = 0x00000080,
    Peek = 0x00001000,
    Drop = 0x00001080,
};

constexpr FlowMark flowMarkOf(std::uint32_t packetMark)
{
    return static_cast<FlowMark>(packetMark & kFlowMarkMask);
}

constexpr std::uint32_t withFlowMark(std::uint32_t packetMark, FlowMark mark)
{
    return (packetMark & ~kFlowMarkMask) | static_cast<std::uint32_t>(mark);
}

} // namespace halvo::filtersvc
