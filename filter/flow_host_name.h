#pragma once

#include "filter/flow_info.h"

#include <optional>
#include <string_view>

namespace halvo::filter {

// The host name of a flow as received: the remote host name, else an endpoint host that holds
// a letter and is not a numeric IPv4/IPv6 address, else the URL host (may be empty). The view
// points into `flow`.
std::optional<std::string_view> flowHostName(const FlowInfo &flow);

} // namespace halvo::filter
