/*
 * Measures whole elapsed seconds from a start, clamped at zero, and splits them into zero-padded
 * hour, minute and second text.
 */
#include "app/ui/content/session_time.h"

namespace halvo::ui {
namespace {

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

qint64 elapsedSeconds(const QDateTime &since, const QDateTime &now)
{
    const qint64 seconds = since.msecsTo(now) / 1000;
    return seconds < 0 ? 0 : seconds;
}

SessionTimeGroups sessionTimeGroups(qint64 elapsed)
{
    const qint64 e = elapsed < 0 ? 0 : elapsed;
    const qint64 hours = e / 3600;
    SessionTimeGroups groups;
    groups.elapsed = e;
    if (e >= 3600)
        groups.hours = twoDigits(hours);
    // Minutes come from what remains after whole hours: 3725 seconds give hours 01, minutes 02,
    // seconds 05, and below 3600 the hour text stays empty.
    groups.minutes = twoDigits((e - 3600 * hours) / 60);
    groups.seconds = twoDigits(e % 60);
    return groups;
}

} // namespace halvo::ui
