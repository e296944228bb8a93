/*
 * Decodes a profile row into optional texts and derives what the profile displays: the handle, the
 * initial, the member-since time and day counts. created_at stays raw text after decoding until
 * parseMemberSince checks its shape. Day counts compare calendar dates in a single time zone and
 * take off a day when the clock time of the later moment is earlier.
 */
#include "profile_row.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace halvo::account {

Result<ProfileRow> decodeProfileRow(const QJsonObject &row)
{
    ProfileRow out;
    // Each key writes through its pointer into out. A missing or null value leaves that field
    // unset, and any other non-string value, such as a number, fails the whole row.
    for (auto [key, field] : {std::pair{"display_name", &out.displayName}, std::pair{"username", &out.username},
                              std::pair{"created_at", &out.createdAt}}) {
        const QJsonValue value = row.value(QLatin1String(key));
        if (value.isString())
            *field = value.toString();
        else if (!value.isNull() && !value.isUndefined())
            return fail(ErrorCode::Protocol, std::string("\"") + key + "\" is not text");
    }
    return out;
}

std::optional<QDateTime> parseMemberSince(const QString &text)
{
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:?\d{2})$)"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QString normalized = text;
    // Inserts the colon into a compact offset: "…T10:00:00+0200" becomes "…T10:00:00+02:00". "Z"
    // and offsets that already have a colon are left unchanged.
    if (!text.endsWith(QLatin1Char('Z')) && text.at(text.size() - 3) != QLatin1Char(':'))
        normalized.insert(text.size() - 2, QLatin1Char(':'));
    const QDateTime parsed = QDateTime::fromString(normalized, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    // Converted to UTC so later comparisons do not depend on the offset written in the text.
    return parsed.toUTC();
}

QString handleFor(const QString &username)
{
    return username.isEmpty() ? QString() : QStringLiteral("@") + username;
}

QString initialFor(const QString &displayName)
{
    const QString name = displayName.isEmpty() ? QStringLiteral("Halvo") : displayName;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    // toNextBoundary gives the end of the first grapheme cluster, so a letter with combining marks
    // stays whole; -1 falls back to the whole name.
    const qsizetype end = finder.toNextBoundary();
    return name.left(end < 0 ? name.size() : end).toUpper();
}

namespace {

int wholeCalendarDays(const QDateTime &from, const QDateTime &to)
{
    qint64 days = from.date().daysTo(to.date());
    // From 1 May 22:00 to 3 May 08:00 the dates differ by 2, but 08:00 is before 22:00, so the
    // result is 1. Negative spans are adjusted toward zero the same way.
    if (days > 0 && to.time() < from.time())
        --days;
    else if (days < 0 && to.time() > from.time())
        ++days;
    return int(days);
}

} // namespace

int wholeDaysBetween(const QDateTime &since, const QDateTime &now)
{
    return wholeCalendarDays(since.toLocalTime(), now.toLocalTime());
}

int wholeDaysBetween(const QDateTime &since, const QDateTime &now, const QTimeZone &zone)
{
    return wholeCalendarDays(since.toTimeZone(zone), now.toTimeZone(zone));
}

} // namespace halvo::account
