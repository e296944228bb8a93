#pragma once
// What conntrack still holds of the flows the service let through: a full listing of the flows
// marked allowed, and, where asked for, their end as it happens (destroy events). Owned by the
// service; loop thread only.

#include "common/result.h"
#include "filter/linux/flow_key.h"

#include <vector>

namespace halvo::filtersvc {

enum class ConntrackEvents { Delivered, Unavailable };

class ConntrackWatch {
public:
    virtual ~ConntrackWatch() = default;
    // Starts listening. Unavailable (not an error) where this kernel or its settings send no
    // events: the caller then lists the flows now and then instead.
    [[nodiscard]] virtual Result<ConntrackEvents> start() = 0;
    // Readable when events wait; -1 while not listening.
    virtual int fd() const = 0;

    struct Ended {
        std::vector<FlowKey> flows;
        bool eventsLost = false; // the kernel dropped events: only a listing tells what ended
    };
    // The allowed flows whose end was reported since the last call; does not block.
    [[nodiscard]] virtual Result<Ended> takeEnded() = 0;
    // Every flow conntrack holds whose mark says allowed.
    [[nodiscard]] virtual Result<std::vector<FlowKey>> listAllowed() = 0;
};

} // namespace halvo::filtersvc
