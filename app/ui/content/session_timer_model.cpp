#include "app/ui/content/session_timer_model.h"

namespace halvo::ui {

SessionTimerModel::SessionTimerModel(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options))
{
    _tick.setSingleShot(true);
    // A coarse timer may wake up to 5% early and show the same second twice.
    _tick.setTimerType(Qt::PreciseTimer);
    connect(&_tick, &QTimer::timeout, this, &SessionTimerModel::tick);
}

void SessionTimerModel::setSince(const QDateTime &since)
{
    if (since == _since && since.isValid() == _since.isValid())
        return;
    _since = since;
    Q_EMIT sinceChanged();
    evaluate();
    reschedule();
}

void SessionTimerModel::setShown(bool shown)
{
    if (shown == _shown)
        return;
    _shown = shown;
    Q_EMIT shownChanged();
    // Catch up at once: the time moved on while nobody looked.
    evaluate();
    reschedule();
}

int SessionTimerModel::msUntilNextTick() const
{
    const qint64 sinceStart = _since.msecsTo(_options.now());
    // Before the start (another device's clock) the time reads 0 until it is reached; looking
    // again each second notices a clock that is set meanwhile.
    if (sinceStart < 0)
        return 1000;
    return int(1000 - sinceStart % 1000);
}

void SessionTimerModel::tick()
{
    evaluate();
    reschedule();
}

void SessionTimerModel::evaluate()
{
    const SessionTimeGroups groups =
        sessionTimeGroups(_since.isValid() ? elapsedSeconds(_since, _options.now()) : 0);
    if (groups == _groups)
        return;
    _groups = groups;
    Q_EMIT timeChanged();
}

void SessionTimerModel::reschedule()
{
    const bool wasRunning = _tick.isActive();
    if (_shown && _since.isValid())
        _tick.start(msUntilNextTick());
    else
        _tick.stop();
    if (wasRunning != _tick.isActive())
        Q_EMIT runningChanged();
}

} // namespace halvo::ui
