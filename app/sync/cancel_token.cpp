#include "app/sync/cancel_token.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace halvo::sync {

void CancelToken::cancel()
{
    if (_cancelled)
        return;
    _cancelled = true;
    Q_EMIT cancelled();
}

QCoro::Task<void> CancelToken::sleep(std::chrono::milliseconds interval)
{
    if (_cancelled)
        co_return;
    // Timer and wake-up live in this frame, so the queued resumption can never target a dead
    // object. The wake-up fires once only: a second emission before the queued resumption ran
    // would resume the frame twice.
    QTimer timer;
    detail::SleepWakeup wakeup;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &wakeup, &detail::SleepWakeup::fired);
    const auto early = connect(this, &CancelToken::cancelled, &timer, [&timer, &wakeup] {
        if (timer.isActive()) {
            timer.stop();
            Q_EMIT wakeup.fired();
        }
    });
    timer.start(interval);
    co_await qCoro(&wakeup, &detail::SleepWakeup::fired);
    disconnect(early);
}

} // namespace halvo::sync
