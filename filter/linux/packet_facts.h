#pragma once
// What the verdict engine needs from one queued IP packet, parsed from its raw bytes. Pure.

#include "filter/linux/flow_key.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halvo::filtersvc {

inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpFin = 0x01;

struct PacketFacts {
    FlowKey key;                          // source = this host, destination = the remote side
    std::uint8_t tcpFlags = 0;
    std::uint32_t tcpSequence = 0;
    std::span<const std::uint8_t> payload; // points into the packet given to parsePacket
};

// Absent for anything but a complete TCP or UDP header over IPv4 or IPv6 (IPv6 extension
// headers are walked; fragments after the first have no transport header).
std::optional<PacketFacts> parsePacket(std::span<const std::uint8_t> packet);

// The destination address in its numeric text form, as getnameinfo(NI_NUMERICHOST) writes it.
std::string destinationText(const FlowKey &key);

} // namespace halvo::filtersvc
