#pragma once
// Told of every flow the verdict engine lets through, with the first outbound bytes it was
// judged on (empty when it was allowed before any). Called on the verdict loop's thread, on the
// packet path: must not block.

#include "filter/linux/expiring_flow_table.h"
#include "filter/linux/flow_key.h"

#include <cstdint>
#include <span>

namespace halvo::filtersvc {

class AllowedFlowSink {
public:
    virtual ~AllowedFlowSink() = default;
    virtual void flowAllowed(const FlowKey &key, std::span<const std::uint8_t> firstBytes, SteadyTime now) = 0;
};

} // namespace halvo::filtersvc
