#pragma once
// Tells a QUIC connection attempt from other protocols that use UDP port 443 (VPNs, DTLS), by
// the flow's first datagram. Pure.

#include "filter/flow_info.h"

#include <cstdint>
#include <span>

namespace halvo::filter {

// QuicLongHeader when the bytes can open a QUIC connection: a long-header packet (RFC 8999
// §5.1: the first bit set) of a version other than 0 (version negotiation is the server's), in
// a datagram of at least 1200 bytes (RFC 9000 §14.1: a client pads its first datagram to that,
// and servers discard smaller ones). Other for anything else, the empty datagram included.
FirstDatagram firstDatagramOf(std::span<const std::uint8_t> datagram);

} // namespace halvo::filter
