#pragma once
// A ConntrackWatch whose events and listing the test sets, counting the listings made.

#include "filter/linux/conntrack_watch.h"

#include <optional>

namespace halvo::filtersvc {

class FakeConntrackWatch final : public ConntrackWatch {
public:
    ConntrackEvents events = ConntrackEvents::Delivered;
    bool started = false;
    Ended pending;                       // handed out by the next takeEnded
    std::vector<FlowKey> allowed;        // what a listing finds
    std::optional<Error> listError;
    int listings = 0;

    // ConntrackWatch
    Result<ConntrackEvents> start() override
    {
        started = true;
        return events;
    }
    int fd() const override { return started && events == ConntrackEvents::Delivered ? 99 : -1; }
    Result<Ended> takeEnded() override { return std::exchange(pending, {}); }
    Result<std::vector<FlowKey>> listAllowed() override
    {
        ++listings;
        if (listError)
            return fail(listError->code, listError->detail);
        return allowed;
    }
};

} // namespace halvo::filtersvc
