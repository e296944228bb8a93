#pragma once
// The per-flow decision as it travels in the packet mark and is kept in the conntrack mark.
// Two bits under kFlowMarkMask; every other mark bit belongs to someone else and is kept.

#include <cstdint>

namespace halvo::filtersvc {

inline constexpr std::uint32_t kFlowMarkMask = 0x0C000000;

enum class FlowMark : std::uint32_t {
    Unjudged = 0x00000000,
    Allow = 0x04000000,
    Peek = 0x08000000,
    Drop = 0x0C000000,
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
