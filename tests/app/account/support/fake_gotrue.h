/*
 * Builds session JSON for the loopback tests: two tokens that differ on every call, a bearer token
 * type, expiry fields and a user object with the fixed kUserId. Tests pass it to stores and
 * servers as compact bytes through toBytes.
 */
#pragma once
// Session JSON as the auth service issues it, for loopback tests.

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace halvo::testing {

// The user id inside every session; the realtime tests upper-case it for their channel topic and
// filter.
inline const QString kUserId = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

// A token that looks like a JWT and is unique per call.
inline QString makeToken(const char *kind)
{
    // Id128 gives 32 hex digits without braces or dashes, so each token is a single dot-separated
    // string.
    return QStringLiteral("eyJ%1.%2").arg(QLatin1String(kind), QUuid::createUuid().toString(QUuid::Id128));
}

// expires_at is nowSecs plus expiresIn, so a negative expiresIn gives a session that has already
// expired, e.g. -600 gives one that ended ten minutes before nowSecs.
inline QJsonObject sessionJson(qint64 expiresIn, const QString &email = QStringLiteral("ada@example.com"),
                               qint64 nowSecs = QDateTime::currentSecsSinceEpoch())
{
    return QJsonObject{{QStringLiteral("access_token"), makeToken("access")},
                       {QStringLiteral("refresh_token"), makeToken("refresh")},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), expiresIn},
                       {QStringLiteral("expires_at"), nowSecs + expiresIn},
                       {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), kUserId},
                                                            {QStringLiteral("email"), email}}}};
}

inline QByteArray toBytes(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace halvo::testing
