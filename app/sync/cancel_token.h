#pragma once
// Cancels one long-running task: the task checks isCancelled() after each suspension point, and
// whoever holds an awaited object closes it on cancelled(). Shared by the task and its owner, so
// that a task still winding down never sees a dangling token. Main thread.

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>

namespace halvo::sync {

namespace detail {
// What a sleeping task awaits: QTimer::timeout is a private signal, which QCoro cannot bind.
class SleepWakeup final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};
} // namespace detail

class CancelToken final : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return _cancelled; }
    void cancel();

    // Waits for the interval on a precise timer, or until cancel(), whichever comes first.
    QCoro::Task<void> sleep(std::chrono::milliseconds interval);

Q_SIGNALS:
    void cancelled();

private:
    bool _cancelled = false;
};

} // namespace halvo::sync
