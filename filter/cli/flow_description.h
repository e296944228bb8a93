#pragma once
// One line of the check tool's input: a flow description as a JSON object, with optionally the
// flow's first outbound bytes in hex.

#include "common/result.h"
#include "filter/flow_info.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace halvo::filter::cli {

struct FlowDescription {
    FlowInfo flow;
    std::optional<std::vector<std::uint8_t>> outbound;
};

// Keys: "socket" (bool), "remoteHostname", "endpointHost", "endpointPort", "urlHost" (strings),
// "socketProtocol", "socketType" (32-bit integers), "outbound" (hex). All optional. A line that
// is not a JSON object, an unknown or wrong-typed key, or bad hex is an InvalidInput error
// whose detail says what is wrong.
Result<FlowDescription> parseFlowDescription(std::string_view line);

// Bytes from hex text (either case, no separators); InvalidInput for odd length or a non-hex
// character.
Result<std::vector<std::uint8_t>> bytesFromHex(std::string_view hex);

} // namespace halvo::filter::cli
