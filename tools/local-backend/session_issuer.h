#pragma once
// Sessions of the auth service: a row in auth.sessions, a rotating refresh token (only its
// SHA-256 digest is stored) and a short-lived HS256 access token carrying the usual claims.

#include "common/result.h"
#include "dev_keys.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace halvo::localbackend {

class DbConnection;
class UserStore;

struct SessionSettings {
    qint64 accessTokenLifetime = 3600;   // seconds
    QString issuer;                      // <public url>/auth/v1
};

enum class RefreshOutcome { Ok, NotFound, AlreadyUsed };

class SessionIssuer {
public:
    SessionIssuer(DbConnection &db, UserStore &users, const ServiceKeys &keys, SessionSettings settings,
                  std::function<qint64()> nowSeconds);

    // A new session for the user; amrMethod is "password" or "oauth".
    [[nodiscard]] Result<QJsonObject> startSession(const QString &userId, const QString &amrMethod);
    // Rotates the refresh token: the presented one is retired and a new pair is returned. A
    // retired token presented again revokes every token of its session (AlreadyUsed).
    [[nodiscard]] Result<QJsonObject> refresh(const QByteArray &refreshToken, RefreshOutcome *outcome);
    [[nodiscard]] Result<bool> sessionExists(const QString &sessionId);
    enum class LogoutScope { Local, Global, Others };
    [[nodiscard]] Result<void> endSessions(const QString &userId, const QString &sessionId, LogoutScope scope);
    [[nodiscard]] Result<int> revokeRefreshTokens(const QString &userId);

    qint64 accessTokenLifetime() const { return _settings.accessTokenLifetime; }

private:
    Result<QJsonObject> issue(const QString &userId, const QString &sessionId, const QString &amrMethod,
                              qint64 amrTime);

    DbConnection &_db;
    UserStore &_users;
    const ServiceKeys &_keys;
    SessionSettings _settings;
    std::function<qint64()> _now;
};

} // namespace halvo::localbackend
