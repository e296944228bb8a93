#pragma once
// The identity of one flow (its five-tuple, as sent by this host) and its hash.

#include <absl/hash/hash.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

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

    template <typename H>
    friend H AbslHashValue(H state, const FlowKey &key)
    {
        const std::size_t addressBytes = key.family == 4 ? 4 : 16;
        state = H::combine(std::move(state), key.family, key.protocol, key.sourcePort, key.destinationPort);
        state = H::combine_contiguous(std::move(state), key.source.data(), addressBytes);
        return H::combine_contiguous(std::move(state), key.destination.data(), addressBytes);
    }
};

struct FlowKeyHash {
    // absl hashes a word at a time; every new flow is hashed several times on its way.
    std::size_t operator()(const FlowKey &key) const noexcept { return absl::Hash<FlowKey>{}(key); }
};

} // namespace halvo::filtersvc
