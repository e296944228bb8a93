/*
 * Keeps a map of day keys to focus seconds. focusDayKey names the local day a moment falls on, and
 * readFocusDays accepts a stored value only when it is a map of integers. sumFocusWeek totals the
 * last seven local days and returns a copy with old entries pruned. formatFocusWeek turns a total
 * into hours and minutes.
 */
#include "app/sync/focus_days.h"

namespace halvo::sync {
namespace {

const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

// Only integer types pass, so a double or a string among the values makes readFocusDays reject the
// map.
bool isInteger(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

QString focusDayKey(const QDateTime &at, const QTimeZone &zone)
{
    // Converting to the zone first picks the local date: 23:30 UTC in a zone at UTC+2 gives the
    // next day's key.
    return at.toTimeZone(zone).date().toString(kDayFormat);
}

QVariantMap readFocusDays(const QVariant &stored)
{
    if (stored.metaType().id() != QMetaType::QVariantMap)
        return {};
    const QVariantMap days = stored.toMap();
    // One non-integer value empties the whole result, not just that entry.
    for (const QVariant &value : days) {
        if (!isInteger(value))
            return {};
    }
    return days;
}

FocusWeek sumFocusWeek(const QVariantMap &days, const QDateTime &now, const QTimeZone &zone)
{
    const QDateTime local = now.toTimeZone(zone);
    // With now at local Wednesday 10:00, windowStart is the start of the Thursday before, so today
    // and the six days before it count.
    const QDateTime windowStart = local.date().addDays(-6).startOfDay(zone);
    // The prune cutoff is exactly 30 days before now, not a day boundary. Days between it and
    // windowStart are kept but not counted.
    const QDateTime pruneBefore = local.addDays(-30);
    FocusWeek week;
    week.kept = days;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        const QDate date = QDate::fromString(it.key(), kDayFormat);
        if (!date.isValid())
            continue;
        const QDateTime dayStart = date.startOfDay(zone);
        if (dayStart >= windowStart)
            week.seconds += it.value().toLongLong();
        else if (dayStart < pruneBefore)
            week.kept.remove(it.key());
    }
    return week;
}

QString formatFocusWeek(qint64 seconds)
{
    // Minutes within the hour: 3900 seconds give 1h 5m, and 3540 seconds, under an hour, give 59m.
    const qint64 minutes = (seconds % 3600) / 60;
    if (seconds < 3600)
        return QStringLiteral("%1m").arg(minutes);
    return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(minutes);
}

} // namespace halvo::sync
