#pragma once
// The description of one new flow, filled by the platform adapter. On Linux the kernel knows no
// host name for a socket: remoteHostname and urlHost stay absent and endpointHost is the
// numeric remote address.

#include <cstdint>
#include <optional>
#include <string>

namespace halvo::filter {

struct FlowInfo {
    bool isSocketFlow = true;
    std::optional<std::string> remoteHostname{};
    std::optional<std::string> endpointHost{};
    std::optional<std::string> endpointPort{}; // text, e.g. "443"
    std::int32_t socketProtocol = 0;          // 6 TCP, 17 UDP
    std::int32_t socketType = 0;              // 1 stream, 2 datagram
    std::optional<std::string> urlHost{};
};

} // namespace halvo::filter
