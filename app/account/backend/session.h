#pragma once
// The signed-in session as the auth service hands it out and as the session store keeps it.

#include "common/result.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace halvo::backend {

struct AuthUser {
    QUuid id;
    std::optional<QString> email;
    QJsonObject raw; // every field the server sent, kept for the store
};

struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; // unix seconds
    AuthUser user;

    qint64 secondsLeft(qint64 nowSecs) const { return expiresAt - nowSecs; }
    bool isExpired(qint64 nowSecs) const { return secondsLeft(nowSecs) <= 0; }
};

// A token response or a stored session. Needs access_token, refresh_token, expires_in (or a stored
// expires_at) and a user with an id; expires_at is computed from expires_in when missing.
Result<Session> sessionFromJson(const QJsonObject &json, qint64 nowSecs);
Result<AuthUser> userFromJson(const QJsonObject &json);
QJsonObject sessionToJson(const Session &session);

} // namespace halvo::backend
