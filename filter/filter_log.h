#pragma once
// Where the filter core writes its log lines, already formatted (arguments filled in), at the
// default level. Called on the provider's thread, one call at a time; never fails.

#include <string_view>

namespace halvo::filter {

inline constexpr std::string_view kFilterLogSubsystem = "pemra.Halvo.HalvoMac.HalvoMacFilter";
inline constexpr std::string_view kFilterLogCategory = "filter";

class FilterLog {
public:
    virtual ~FilterLog() = default;
    virtual void write(std::string_view line) = 0;
};

} // namespace halvo::filter
