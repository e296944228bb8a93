#pragma once
// Ends flows the service had let through. A cut flow's local TCP socket fails at once (the
// client sees its connection reset or aborted, not a hang) and every later packet of the flow
// is refused by the rules, UDP included. Owned by the service; loop thread only; needs
// CAP_NET_ADMIN in the flows' network namespace.

#include "filter/linux/flow_key.h"

#include <span>
#include <string>
#include <vector>

namespace halvo::filtersvc {

enum class CutOutcome {
    Cut,
    Gone,   // conntrack no longer held the flow: it had ended
    Failed, // the flow may still pass; `error` of the result says why
};

struct CutResult {
    std::vector<CutOutcome> outcomes; // one per flow, in order
    std::string error;                // the first failure's text
};

class FlowCutter {
public:
    virtual ~FlowCutter() = default;
    virtual CutResult cut(std::span<const FlowKey> flows) = 0;
};

} // namespace halvo::filtersvc
