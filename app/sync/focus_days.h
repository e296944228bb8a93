#pragma once
// Daily focus totals: a map of day key ("yyyy-MM-dd" in the user's time zone) to seconds.
// Pure functions; the caller supplies now and the time zone.

#include <QDateTime>
#include <QTimeZone>
#include <QVariantMap>

namespace halvo::sync {

QString focusDayKey(const QDateTime &at, const QTimeZone &zone);

// The stored value if it is a map whose values are all integers, else an empty map.
QVariantMap readFocusDays(const QVariant &stored);

struct FocusWeek {
    qint64 seconds = 0;
    QVariantMap kept; // the days with entries older than 30 days removed
};

// Sums the days from the start of today minus six days on (later days included); drops days
// that lie more than 30 days before now. Keys that are not dates are kept and not counted.
FocusWeek sumFocusWeek(const QVariantMap &days, const QDateTime &now, const QTimeZone &zone);

// "59m", "1h 0m", "12h 5m".
QString formatFocusWeek(qint64 seconds);

} // namespace halvo::sync
