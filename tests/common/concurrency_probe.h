#pragma once
// Wraps a call made from several threads: holds each call for a while, as a slow name server
// would, so that calls made at the same time overlap, and records how many were in flight.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace halvo::testing {

class ConcurrencyProbe {
public:
    explicit ConcurrencyProbe(std::chrono::milliseconds hold = std::chrono::milliseconds(20))
        : _hold(hold)
    {
    }

    template <typename Call>
    auto measure(const Call &call)
    {
        const InFlight inFlight(*this);
        std::this_thread::sleep_for(_hold);
        return call();
    }

    // The most calls in flight at once so far.
    int peak() const { return read(_peak); }
    int calls() const { return read(_calls); }
    int inFlight() const { return read(_inFlight); }

private:
    struct InFlight {
        explicit InFlight(ConcurrencyProbe &probe) : probe(probe)
        {
            std::lock_guard lock(probe._mutex);
            ++probe._calls;
            probe._peak = std::max(probe._peak, ++probe._inFlight);
        }
        ~InFlight()
        {
            std::lock_guard lock(probe._mutex);
            --probe._inFlight;
        }
        ConcurrencyProbe &probe;
    };

    int read(const int &counter) const
    {
        std::lock_guard lock(_mutex);
        return counter;
    }

    const std::chrono::milliseconds _hold;
    mutable std::mutex _mutex;
    int _inFlight = 0;
    int _peak = 0;
    int _calls = 0;
};

} // namespace halvo::testing
