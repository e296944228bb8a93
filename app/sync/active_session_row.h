#pragma once
// One active row of "block_sessions" as the sync engine fetches it.

#include "common/result.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace halvo::sync {

struct ActiveSessionRow {
    QUuid id;
    std::optional<bool> blockOnMac;
    std::optional<QDateTime> startTime;
    std::optional<QStringList> macBlockedDomains;
    std::optional<QString> macFocusName;
};

// Missing keys and JSON nulls are absent; a missing or malformed "id", a "start_time" that is
// no timestamp with a UTC offset, or a value of the wrong JSON type fails the row.
Result<ActiveSessionRow> decodeActiveSessionRow(const QJsonObject &row);
// All rows or nothing: one bad row fails the whole response.
Result<std::vector<ActiveSessionRow>> decodeActiveSessionRows(const QJsonArray &rows);

} // namespace halvo::sync
