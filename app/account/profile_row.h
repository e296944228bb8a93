#pragma once
// One row of "user_profiles" and the texts derived from the profile.

#include "common/result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace halvo::account {

struct ProfileRow {
    std::optional<QString> displayName;
    std::optional<QString> username;
    std::optional<QString> createdAt;
};

// Missing keys and nulls are absent; a value that is no string fails the row.
Result<ProfileRow> decodeProfileRow(const QJsonObject &row);

// An internet date-time without fractional seconds (2024-05-01T10:00:00Z, …+02:00); nothing else.
std::optional<QDateTime> parseMemberSince(const QString &text);
// "@" + username, or empty.
QString handleFor(const QString &username);
// The first user-perceived character of the name (or of "Halvo"), upper-cased.
QString initialFor(const QString &displayName);
// Whole days from `since` to `now` in the local calendar and time zone.
int wholeDaysBetween(const QDateTime &since, const QDateTime &now);
// The same in the calendar of `zone`.
int wholeDaysBetween(const QDateTime &since, const QDateTime &now, const QTimeZone &zone);

} // namespace halvo::account
