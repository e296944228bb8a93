/*
 * Tracks focus time from blocking notifications. An on opens a stretch at the injected clock's
 * now, and an off closes it and adds its seconds to today's entry in the settings map. After each
 * notification, and once at construction, recomputeWeek sums and prunes the stored days, writes
 * them back and adds the open stretch. It emits only when the total changed, and every write goes
 * through store, which syncs at once.
 */
#include "app/sync/focus_stats.h"

#include "app/sync/focus_days.h"

#include <QLoggingCategory>

namespace halvo::sync {

Q_LOGGING_CATEGORY(focusStatsLog, "pemra.Halvo.HalvoMac.focus-stats")

FocusStats::FocusStats(QSettings &settings, BlockingNotifier &notifier, Options options,
                       QObject *parent)
    : QObject(parent), _settings(settings), _options(std::move(options))
{
    // Gives the stored week as the starting total before any notification arrives.
    recomputeWeek();
    // Queued: each notification is applied as its own main-thread step, after the emitter
    // has finished its own work.
    connect(&notifier, &BlockingNotifier::halvoBlockingChanged, this, &FocusStats::apply,
            Qt::QueuedConnection);
}

FocusStats &FocusStats::shared()
{
    // Both are created on first use and never deleted, so they live until the process exits.
    static auto *settings = new QSettings;
    static auto *stats = new FocusStats(*settings, BlockingNotifier::shared());
    return *stats;
}

QString FocusStats::formattedWeek() const
{
    return formatFocusWeek(_weekSeconds);
}

void FocusStats::apply(bool active)
{
    if (active) {
        // A repeated on keeps the first start, so duplicate notifications do not restart the
        // stretch.
        if (!currentStart)
            currentStart = _options.now();
    } else {
        closeStretch();
    }
    recomputeWeek();
}

void FocusStats::closeStretch()
{
    if (!currentStart)
        return;
    const QDateTime start = *currentStart;
    // The stretch is cleared before the checks, so one under a second, or one where the clock went
    // back, is dropped rather than left open.
    currentStart.reset();
    const QDateTime now = _options.now();
    const qint64 elapsed = start.secsTo(now);
    if (elapsed < 1)
        return;
    QVariantMap days = readFocusDays(_settings.value(key));
    // The whole stretch is booked to the day it ends on: a stretch from 23:00 to 01:00 local adds
    // 7200 seconds to the later day.
    const QString day = focusDayKey(now, _options.timeZone());
    days.insert(day, days.value(day, qint64(0)).toLongLong() + elapsed);
    store(days);
}

void FocusStats::recomputeWeek()
{
    const QDateTime now = _options.now();
    const FocusWeek week = sumFocusWeek(readFocusDays(_settings.value(key)), now,
                                        _options.timeZone());
    store(week.kept);
    // The open stretch counts toward the total without being stored, and it only moves the total
    // when apply or construction recomputes.
    const qint64 total = week.seconds + (currentStart ? currentStart->secsTo(now) : 0);
    if (total != _weekSeconds) {
        _weekSeconds = total;
        Q_EMIT weekSecondsChanged();
    }
}

void FocusStats::store(const QVariantMap &days)
{
    _settings.setValue(key, days);
    // Syncing right away makes status report on this write.
    _settings.sync();
    if (_settings.status() != QSettings::NoError)
        qCWarning(focusStatsLog, "could not write focus statistics to %s",
                  qUtf8Printable(_settings.fileName()));
}

} // namespace halvo::sync
