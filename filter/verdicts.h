#pragma once
// The answers of the filter core: one per new flow, one per peeked first chunk of outbound data.

#include <cstddef>
#include <string_view>

namespace halvo::filter {

enum class FlowVerdict {
    Allow,
    Drop,
    // Hold the flow: no inbound bytes are filtered, and the first kPeekOutboundBytes outbound
    // bytes go to FilterDataProvider::handleOutboundData, which then decides.
    PeekOutbound,
};

enum class DataVerdict {
    Allow,
    Drop,
};

inline constexpr std::size_t kPeekOutboundBytes = 4096;

constexpr std::string_view toString(FlowVerdict verdict)
{
    switch (verdict) {
    case FlowVerdict::Allow: return "Allow";
    case FlowVerdict::Drop: return "Drop";
    case FlowVerdict::PeekOutbound: return "PeekOutbound";
    }
    return "?";
}

constexpr std::string_view toString(DataVerdict verdict)
{
    return verdict == DataVerdict::Drop ? "Drop" : "Allow";
}

} // namespace halvo::filter
