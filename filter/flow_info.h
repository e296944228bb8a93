#pragma once
// The description of one new flow, filled by the platform adapter. On Linux the kernel knows no
// host name for a socket: remoteHostname and urlHost stay absent and endpointHost is the
// numeric remote address.

#include <cstdint>
#include <optional>
#include <string>

namespace halvo::filter {

// What the platform saw of a datagram flow's first datagram.
enum class FirstDatagram {
    Unseen,         // not handed over (or not a datagram flow)
    QuicLongHeader, // a packet that can open a QUIC connection
    Other,
};

struct FlowInfo {
    bool isSocketFlow = true;
    std::optional<std::string> remoteHostname{};
    std::optional<std::string> endpointHost{};
    std::optional<std::string> endpointPort{}; // text, e.g. "443"
    std::int32_t socketProtocol = 0;          // 6 TCP, 17 UDP
    std::int32_t socketType = 0;              // 1 stream, 2 datagram
    std::optional<std::string> urlHost{};
    // Only a QUIC handshake to port 443 is dropped for being QUIC; unseen ones are, as before.
    FirstDatagram firstDatagram = FirstDatagram::Unseen;
};

} // namespace halvo::filter
