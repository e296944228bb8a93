#pragma once
// A FlowJudge answering from settable verdicts and recording what it was asked.

#include "filter/linux/flow_judge.h"

#include <string>
#include <vector>

namespace halvo::filtersvc {

class FakeFlowJudge final : public FlowJudge {
public:
    filter::FlowVerdict newFlowVerdict = filter::FlowVerdict::PeekOutbound;
    // Drop when the peeked bytes contain this text (empty: always allow).
    std::string dropWhenDataContains;
    std::vector<filter::FlowInfo> flows;
    std::vector<std::string> peeked;

    // FlowJudge
    filter::FlowVerdict judgeNewFlow(const filter::FlowInfo &flow) override
    {
        flows.push_back(flow);
        return newFlowVerdict;
    }
    filter::DataVerdict judgeOutboundData(std::span<const std::uint8_t> bytes) override
    {
        peeked.emplace_back(bytes.begin(), bytes.end());
        const bool drop = !dropWhenDataContains.empty() && peeked.back().find(dropWhenDataContains) != std::string::npos;
        return drop ? filter::DataVerdict::Drop : filter::DataVerdict::Allow;
    }
};

} // namespace halvo::filtersvc
