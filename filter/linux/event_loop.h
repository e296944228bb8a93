#pragma once
// A small epoll loop: file descriptors with handlers, and timer sources that tell the loop when
// they next need to run. Owned by main(); its thread only, except wake(), which any thread may
// call. Handlers may watch and unwatch descriptors, their own included.

#include "common/result.h"
#include "filter/linux/expiring_flow_table.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace halvo::filtersvc {

class EventLoop {
public:
    using Handler = std::function<void(std::uint32_t events)>;
    using Deadline = std::function<std::optional<SteadyTime>()>;
    using Fire = std::function<void(SteadyTime now)>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    [[nodiscard]] Result<void> watch(int fd, std::uint32_t events, Handler handler);
    void modify(int fd, std::uint32_t events);
    void unwatch(int fd);
    // `fire` runs on every turn of the loop once `deadline` has passed (and may run early).
    void addTimer(Deadline deadline, Fire fire);
    // Runs on every turn after the handlers (flushing buffered output).
    void addAfterTurn(std::function<void()> hook);

    void run();
    void stop() { _running = false; }
    bool isRunning() const { return _running; }

private:
    // Fires the timers that are due; returns when the next one is due.
    std::optional<SteadyTime> fireTimers(SteadyTime now);

    struct Watch {
        Handler handler;
    };
    int _epoll;
    bool _running = false;
    std::unordered_map<int, std::shared_ptr<Watch>> _watches;
    std::vector<std::pair<Deadline, Fire>> _timers;
    std::vector<std::function<void()>> _afterTurn;
};

} // namespace halvo::filtersvc
