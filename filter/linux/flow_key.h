#pragma once
// The identity of one flow (its five-tuple, as sent by this host) and its hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace halvo::filtersvc {

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;

struct FlowKey {
    std::uint8_t family = 4; // 4 or 6
    std::uint8_t protocol = 0;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::array<std::uint8_t, 16> source{};      // IPv4 in the first 4 bytes
    std::array<std::uint8_t, 16> destination{};

    friend bool operator==(const FlowKey &, const FlowKey &) = default;
};

struct FlowKeyHash {
    std::size_t operator()(const FlowKey &key) const noexcept
    {
        // FNV-1a over the packed fields: cheap, and the tuple has plenty of entropy.
        std::uint64_t h = 1469598103934665603ull;
        const auto mix = [&h](const std::uint8_t *bytes, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                h ^= bytes[i];
                h *= 1099511628211ull;
            }
        };
        const std::uint8_t head[6] = {key.family, key.protocol, std::uint8_t(key.sourcePort >> 8),
                                      std::uint8_t(key.sourcePort), std::uint8_t(key.destinationPort >> 8),
                                      std::uint8_t(key.destinationPort)};
        mix(head, sizeof head);
        const std::size_t addressBytes = key.family == 4 ? 4 : 16;
        mix(key.source.data(), addressBytes);
        mix(key.destination.data(), addressBytes);
        return std::size_t(h);
    }
};

} // namespace halvo::filtersvc
