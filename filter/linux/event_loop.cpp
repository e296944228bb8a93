/*
 * Runs an epoll loop that stores one handler per watched descriptor, keyed by the descriptor
 * number. Each turn waits for events at most until the earliest timer deadline (capped at one
 * minute), calls the handlers for the ready descriptors, reads the clock once, fires the due
 * timers and then runs every after-turn hook in the order they were added. stop() only clears the
 * flag, which is tested before each wait.
 */
#include "filter/linux/event_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>

namespace halvo::filtersvc {

// If epoll_create1 fails, _epoll stays negative and every later watch call reports Internal.
EventLoop::EventLoop() : _epoll(::epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::~EventLoop()
{
    if (_epoll >= 0)
        ::close(_epoll);
}

Result<void> EventLoop::watch(int fd, std::uint32_t events, Handler handler)
{
    if (_epoll < 0)
        return fail(ErrorCode::Internal, "epoll_create1 failed");
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        return fail(ErrorCode::Internal, std::string("epoll_ctl: ") + std::strerror(errno));
    // The handler is stored only after the kernel accepts the descriptor; adding one that is
    // already watched fails in epoll_ctl, so its handler is kept.
    _watches[fd] = std::make_shared<Watch>(Watch{std::move(handler)});
    return {};
}

void EventLoop::modify(int fd, std::uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(_epoll, EPOLL_CTL_MOD, fd, &event);
}

void EventLoop::unwatch(int fd)
{
    ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
    _watches.erase(fd);
}

void EventLoop::addTimer(Deadline deadline, Fire fire)
{
    _timers.emplace_back(std::move(deadline), std::move(fire));
}

void EventLoop::addAfterTurn(std::function<void()> hook)
{
    _afterTurn.push_back(std::move(hook));
}

// The deadline is asked again after firing, so the returned time reflects each timer's new
// deadline; timers with no deadline do not count.
std::optional<SteadyTime> EventLoop::fireTimers(SteadyTime now)
{
    std::optional<SteadyTime> next;
    for (auto &[deadline, fire] : _timers) {
        auto when = deadline();
        if (when && *when <= now) {
            fire(now);
            when = deadline();
        }
        if (when && (!next || *when < *next))
            next = when;
    }
    return next;
}

void EventLoop::run()
{
    _running = true;
    epoll_event events[64];
    // One clock read and one look at each timer per turn: a turn is often one packet's wake-up.
    auto now = std::chrono::steady_clock::now();
    std::optional<SteadyTime> next = fireTimers(now);
    while (_running) {
        int timeoutMs = -1;
        if (next) {
            // Rounding up avoids waking just before the deadline (1.2 ms becomes 2 ms); a deadline
            // already past gives 0, which only polls.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
            timeoutMs = int(std::max<long long>(0, std::min<long long>(wait, 60'000)));
        }
        const int n = ::epoll_wait(_epoll, events, 64, timeoutMs);
        // On EINTR, n is negative, so no handlers run but the timers and hooks still do; any other
        // error ends run.
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            // A descriptor unwatched by an earlier handler in the same batch is no longer found
            // and is skipped.
            auto it = _watches.find(events[i].data.fd);
            if (it == _watches.end())
                continue;
            // Keep the handler alive even if it unwatches itself.
            const std::shared_ptr<Watch> watch = it->second;
            watch->handler(events[i].events);
        }
        now = std::chrono::steady_clock::now();
        next = fireTimers(now);
        for (auto &hook : _afterTurn)
            hook();
    }
}

} // namespace halvo::filtersvc
