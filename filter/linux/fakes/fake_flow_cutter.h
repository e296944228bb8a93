#pragma once
// A FlowCutter that records the flows it was asked to cut and answers Cut, unless a flow was
// given another outcome.

#include "filter/linux/flow_cutter.h"

#include <unordered_map>

namespace halvo::filtersvc {

class FakeFlowCutter final : public FlowCutter {
public:
    std::unordered_map<FlowKey, CutOutcome, FlowKeyHash> outcomes;
    std::string error = "fake failure";
    std::vector<std::vector<FlowKey>> calls;

    // FlowCutter
    CutResult cut(std::span<const FlowKey> flows) override
    {
        calls.emplace_back(flows.begin(), flows.end());
        CutResult result;
        for (const FlowKey &flow : flows) {
            const auto it = outcomes.find(flow);
            result.outcomes.push_back(it == outcomes.end() ? CutOutcome::Cut : it->second);
            if (result.outcomes.back() == CutOutcome::Failed)
                result.error = error;
        }
        return result;
    }
};

} // namespace halvo::filtersvc
