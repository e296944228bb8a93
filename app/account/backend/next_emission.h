#pragma once
// co_await nextEmission(obj, &Class::signal): resumes once, from the event loop, after the next
// emission. Unlike QCoro's signal awaiter (a queued connection that stays connected until its
// first call runs), two quick emissions cannot resume the coroutine twice: the connection is
// single-shot and goes away at the first emission. If `obj` dies first, the coroutine is never
// resumed, so only await objects that outlive the wait.

#include <QObject>
#include <QPointer>

#include <coroutine>

namespace halvo::backend {

template <typename Object, typename Signal>
class NextEmission {
public:
    NextEmission(Object *object, Signal signal) : _object(object), _signal(signal) {}

    bool await_ready() const noexcept { return _object.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        QObject::connect(
            _object.data(), _signal, _object.data(), [waiting](auto &&...) { waiting.resume(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}

private:
    QPointer<Object> _object;
    Signal _signal;
};

template <typename Object, typename Signal>
NextEmission<Object, Signal> nextEmission(Object *object, Signal signal)
{
    return NextEmission<Object, Signal>(object, signal);
}

} // namespace halvo::backend
