/*
 * Adapts a FilterDataProvider to the FlowJudge interface by forwarding each new flow and each
 * batch of outbound bytes to it unchanged. Only a reference is held, so the provider must outlive
 * the judge.
 */
#pragma once
// The started FilterDataProvider behind the FlowJudge seam.

#include "filter/filter_data_provider.h"
#include "filter/linux/flow_judge.h"

namespace halvo::filtersvc {

class ProviderFlowJudge final : public FlowJudge {
public:
    explicit ProviderFlowJudge(filter::FilterDataProvider &provider) : _provider(provider) {}

    // FlowJudge
    filter::FlowVerdict judgeNewFlow(const filter::FlowInfo &flow) override { return _provider.handleNewFlow(flow); }
    filter::DataVerdict judgeOutboundData(std::span<const std::uint8_t> bytes) override
    {
        return _provider.handleOutboundData(bytes);
    }

private:
    filter::FilterDataProvider &_provider;
};

} // namespace halvo::filtersvc
