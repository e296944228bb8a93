#pragma once
// A single-consumer stream of events on the main thread. The producer keeps a weak reference and
// pushes; the consumer holds the shared_ptr and awaits next(). Dropping the shared_ptr is how a
// consumer stops listening. Wake-ups are queued, so a consumer never runs inside the producer's
// call stack (the producer may be half-way through a list of streams).

#include <QCoro/QCoroTask>
#include <QObject>

#include <coroutine>

#include <deque>
#include <memory>
#include <optional>

namespace halvo::backend {

namespace detail {
// Context of the queued wake-ups: they are dropped when the stream goes away.
class StreamSignal : public QObject {
    Q_OBJECT
};
} // namespace detail

template <typename T>
class EventStream {
public:
    EventStream() : _signal(std::make_unique<detail::StreamSignal>()) {}
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    void push(T event)
    {
        if (_ended)
            return;
        _queue.push_back(std::move(event));
        wake();
    }

    void end()
    {
        if (_ended)
            return;
        _ended = true;
        wake();
    }

    bool isEnded() const { return _ended; }

    // Ends the stream now, dropping what is queued, and resumes a waiting consumer at once (it
    // then sees the end). For owners that go away when no event loop may run again; the
    // consumer must not call back into the owner.
    void close()
    {
        _queue.clear();
        _ended = true;
        if (auto waiting = std::exchange(_waiting, {}))
            waiting.resume();
    }

    // The next queued event without waiting; empty when none is queued.
    std::optional<T> tryNext()
    {
        if (_queue.empty())
            return std::nullopt;
        T event = std::move(_queue.front());
        _queue.pop_front();
        return event;
    }

    // The next event; empty once the stream has ended and every queued event was taken.
    QCoro::Task<std::optional<T>> next()
    {
        while (_queue.empty() && !_ended)
            co_await Waiter{this};
        if (_queue.empty())
            co_return std::nullopt;
        T event = std::move(_queue.front());
        _queue.pop_front();
        co_return event;
    }

private:
    struct Waiter {
        EventStream *stream;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { stream->_waiting = waiting; }
        void await_resume() const noexcept {}
    };

    // The waiting consumer resumes once, from the event loop.
    void wake()
    {
        if (!_waiting || _wakeQueued)
            return;
        _wakeQueued = true;
        QMetaObject::invokeMethod(
            _signal.get(),
            [this] {
                _wakeQueued = false;
                if (auto waiting = std::exchange(_waiting, {}))
                    waiting.resume();
            },
            Qt::QueuedConnection);
    }

    std::unique_ptr<detail::StreamSignal> _signal;
    std::deque<T> _queue;
    bool _ended = false;
    std::coroutine_handle<> _waiting;
    bool _wakeQueued = false;
};

} // namespace halvo::backend
