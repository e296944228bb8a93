#pragma once
// Faults the test controls switch on; the router consults it for every request.

namespace halvo::localbackend {

struct FaultState {
    int unavailableRemaining = 0;   // answer this many further requests with 503

    bool takeUnavailable()
    {
        if (unavailableRemaining <= 0)
            return false;
        --unavailableRemaining;
        return true;
    }
};

} // namespace halvo::localbackend
