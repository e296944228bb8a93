#pragma once
// A single-consumer stream of events on the main thread. The producer keeps a weak reference and
// pushes; the consumer holds the shared_ptr and awaits next(). Dropping the shared_ptr is how a
// consumer stops listening. Wake-ups are queued, so a consumer never runs inside the producer's
// call stack (the producer may be half-way through a list of streams).

#include "next_emission.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

namespace halvo::backend {

namespace detail {
class StreamSignal : public QObject {
    Q_OBJECT
signals:
    void changed();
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
            co_await nextEmission(_signal.get(), &detail::StreamSignal::changed);
        if (_queue.empty())
            co_return std::nullopt;
        T event = std::move(_queue.front());
        _queue.pop_front();
        co_return event;
    }

private:
    // The waiting consumer resumes from the event loop (nextEmission is queued).
    void wake() { emit _signal->changed(); }

    std::unique_ptr<detail::StreamSignal> _signal;
    std::deque<T> _queue;
    bool _ended = false;
};

} // namespace halvo::backend
