#pragma once
// The started filter provider as the verdict engine sees it: one decision per new flow, one per
// peeked first chunk of outbound data. Called on the verdict loop's thread only.

#include "filter/flow_info.h"
#include "filter/verdicts.h"

#include <cstdint>
#include <span>

namespace halvo::filtersvc {

class FlowJudge {
public:
    virtual ~FlowJudge() = default;
    virtual filter::FlowVerdict judgeNewFlow(const filter::FlowInfo &flow) = 0;
    virtual filter::DataVerdict judgeOutboundData(std::span<const std::uint8_t> bytes) = 0;
};

} // namespace halvo::filtersvc
