/*
 * Decodes the active sessions response from JSON into ActiveSessionRow values, checking the JSON
 * type of each field. decodeActiveSessionRows runs decodeActiveSessionRow on each object in turn,
 * and that function uses decodeTimestamp for start_time. The first failure stops the walk and
 * comes back as a Protocol error that names the row index.
 */
#include "active_session_row.h"

#include <QRegularExpression>

namespace halvo::sync {
namespace {

// Reshapes accepted text into what Qt's ISO parser reads, then converts it to UTC: a space
// separator, a six-digit fraction and an hour-only offset +02 become T, three digits and +02:00.
Result<std::optional<QDateTime>> decodeTimestamp(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::optional<QDateTime>{};
    if (!value.isString())
        return fail(ErrorCode::Protocol, "\"start_time\" is not text");
    // A UTC offset is required: without one the text names no point in time.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}(:?\d{2})?)$)"));
    QString text = value.toString();
    if (!shape.match(text).hasMatch())
        return fail(ErrorCode::Protocol, "\"start_time\" is not a timestamp");
    // Index 10 is always the separator, because the pattern fixes a four-digit year; a space
    // becomes T.
    text.replace(10, 1, QLatin1Char('T'));
    // Qt reads at most milliseconds: trim longer fractions (the backend sends microseconds).
    static const QRegularExpression longFraction(QStringLiteral(R"((\.\d{3})\d+)"));
    text.replace(longFraction, QStringLiteral("\\1"));
    // An hour-only offset such as +02 puts its sign three characters from the end, and ":00"
    // completes it. Z, +0200 and +02:00 do not match and are left alone.
    if (text.size() >= 3 && (text.at(text.size() - 3) == QLatin1Char('+') || text.at(text.size() - 3) == QLatin1Char('-')))
        text += QStringLiteral(":00");
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return fail(ErrorCode::Protocol, "\"start_time\" is not a timestamp");
    return std::optional<QDateTime>{parsed.toUTC()};
}

} // namespace

Result<ActiveSessionRow> decodeActiveSessionRow(const QJsonObject &row)
{
    ActiveSessionRow out;
    const QString idText = row.value(QLatin1String("id")).toString();
    out.id = QUuid::fromString(idText);
    // Only the 36-character hyphenated form is accepted. Text that does not parse gives a null
    // QUuid and fails as well.
    if (idText.size() != 36 || out.id.isNull())
        return fail(ErrorCode::Protocol, "\"id\" is missing or not a UUID");

    const QJsonValue block = row.value(QLatin1String("block_on_mac"));
    if (block.isBool())
        out.blockOnMac = block.toBool();
    else if (!block.isNull() && !block.isUndefined())
        return fail(ErrorCode::Protocol, "\"block_on_mac\" is not a boolean");

    auto start = decodeTimestamp(row.value(QLatin1String("start_time")));
    if (!start)
        return Unexpected<Error>{start.error()};
    out.startTime = start.value();

    const QJsonValue domains = row.value(QLatin1String("mac_blocked_domains"));
    // One non-text entry fails the whole row instead of being skipped; an empty array gives an
    // empty list, not an absent one.
    if (domains.isArray()) {
        QStringList list;
        for (const QJsonValue &d : domains.toArray()) {
            if (!d.isString())
                return fail(ErrorCode::Protocol, "\"mac_blocked_domains\" holds a non-text entry");
            list.append(d.toString());
        }
        out.macBlockedDomains = list;
    } else if (!domains.isNull() && !domains.isUndefined()) {
        return fail(ErrorCode::Protocol, "\"mac_blocked_domains\" is not a list");
    }

    const QJsonValue focus = row.value(QLatin1String("mac_focus_name"));
    if (focus.isString())
        out.macFocusName = focus.toString();
    else if (!focus.isNull() && !focus.isUndefined())
        return fail(ErrorCode::Protocol, "\"mac_focus_name\" is not text");
    return out;
}

Result<std::vector<ActiveSessionRow>> decodeActiveSessionRows(const QJsonArray &rows)
{
    std::vector<ActiveSessionRow> out;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isObject())
            return fail(ErrorCode::Protocol, "row " + std::to_string(i) + " is not an object");
        auto row = decodeActiveSessionRow(rows.at(i).toObject());
        if (!row)
            return fail(ErrorCode::Protocol, "row " + std::to_string(i) + ": " + row.error().detail);
        out.push_back(std::move(row.value()));
    }
    return out;
}

} // namespace halvo::sync
