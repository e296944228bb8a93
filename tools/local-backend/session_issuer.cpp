/*
 * Manages auth sessions in the database and issues token pairs for them. startSession inserts a
 * session row, stamps the user's sign-in time and calls issue. issue stores the SHA-256 hex digest
 * of a new random refresh token and signs an access token whose claims come from the user's JSON.
 * refresh looks the presented token up by its digest inside a transaction and locks the row. It
 * then retires that token and issues a new pair for the same session, but a token that was already
 * retired instead revokes every token of its session. Logout deletes session rows by scope, and
 * the current time always comes from the injected clock.
 */
#include "session_issuer.h"

#include "crypto.h"
#include "db_connection.h"
#include "jwt.h"
#include "user_store.h"

#include <QJsonArray>

namespace halvo::localbackend {

namespace {
// Re-wraps a failed Result as the error of another Result type, keeping its code and detail; it
// must only be called on a failed result.
template <typename T>
Unexpected<Error> forward(const Result<T> &r) { return fail(r.error().code, r.error().detail); }

// The hex digest is what gets stored and compared; the raw token itself is never written to the
// database.
QByteArray digest(const QByteArray &token) { return crypto::sha256(token).toHex(); }
} // namespace

SessionIssuer::SessionIssuer(DbConnection &db, UserStore &users, const ServiceKeys &keys,
                             SessionSettings settings, std::function<qint64()> nowSeconds)
    : _db(db), _users(users), _keys(keys), _settings(std::move(settings)), _now(std::move(nowSeconds))
{
}

// The session's creation time in epoch seconds becomes the amr timestamp, and refresh reads it
// back, so refreshed tokens keep the original sign-in time. The insert and touchSignIn are not in
// one transaction, so a failure in touchSignIn leaves the session row behind.
Result<QJsonObject> SessionIssuer::startSession(const QString &userId, const QString &amrMethod)
{
    auto rows = _db.exec("insert into auth.sessions (user_id, amr_method) values ($1, $2)"
                         " returning id, extract(epoch from created_at)::bigint",
                         {userId.toUtf8(), amrMethod.toUtf8()});
    if (!rows)
        return forward(rows);
    if (auto r = _users.touchSignIn(userId); !r)
        return forward(r);
    return issue(userId, rows->text(0, 0), amrMethod, rows->value(0, 1).toLongLong());
}

// "for update of t" locks the token row, so two refreshes of the same token run one after the
// other, and the second one sees it revoked. NotFound and AlreadyUsed return an empty object as
// success, so callers must read outcome, which must point to a valid value.
Result<QJsonObject> SessionIssuer::refresh(const QByteArray &refreshToken, RefreshOutcome *outcome)
{
    DbTransaction tx(_db);
    if (auto r = tx.begin(); !r)
        return forward(r);
    auto rows = _db.exec("select t.id, t.revoked, t.user_id, t.session_id, s.amr_method,"
                         "       extract(epoch from s.created_at)::bigint"
                         " from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id"
                         " where t.token_sha256 = $1 for update of t",
                         {digest(refreshToken)});
    if (!rows)
        return forward(rows);
    if (rows->rowCount() == 0) {
        *outcome = RefreshOutcome::NotFound;
        return QJsonObject();
    }
    // PostgreSQL sends booleans as text, "t" for true.
    if (rows->value(0, 1) == "t") {
        // Reuse of a rotated token: whoever presents it may hold a stolen copy, so the whole
        // session's tokens are revoked, the current one too (reuse detection without a grace
        // interval).
        if (auto r = _db.exec("update auth.refresh_tokens set revoked = true where session_id = $1",
                              {rows->value(0, 3)});
            !r)
            return forward(r);
        if (auto r = tx.commit(); !r)
            return forward(r);
        *outcome = RefreshOutcome::AlreadyUsed;
        return QJsonObject();
    }
    // Retiring this token and storing its successor inside issue share the transaction; if issue
    // fails, the early return skips the commit.
    if (auto r = _db.exec("update auth.refresh_tokens set revoked = true where id = $1", {rows->value(0, 0)}); !r)
        return forward(r);
    auto session = issue(rows->text(0, 2), rows->text(0, 3), rows->text(0, 4), rows->value(0, 5).toLongLong());
    if (!session)
        return session;
    if (auto r = tx.commit(); !r)
        return forward(r);
    *outcome = RefreshOutcome::Ok;
    return session;
}

// Comparing id::text with lower($1) accepts the id in any letter case, and a malformed id simply
// finds no row instead of failing a uuid cast.
Result<bool> SessionIssuer::sessionExists(const QString &sessionId)
{
    auto rows = _db.exec("select 1 from auth.sessions where id::text = lower($1)", {sessionId.toUtf8()});
    if (!rows)
        return forward(rows);
    return rows->rowCount() > 0;
}

// Global deletes every session of the user and ignores sessionId; Local deletes only the given
// session; Others deletes all sessions except the given one.
Result<void> SessionIssuer::endSessions(const QString &userId, const QString &sessionId, LogoutScope scope)
{
    auto rows = scope == LogoutScope::Global
        ? _db.exec("delete from auth.sessions where user_id = $1", {userId.toUtf8()})
        : _db.exec(scope == LogoutScope::Local
                       ? "delete from auth.sessions where user_id = $1 and id::text = lower($2)"
                       : "delete from auth.sessions where user_id = $1 and id::text <> lower($2)",
                   {userId.toUtf8(), sessionId.toUtf8()});
    if (!rows)
        return forward(rows);
    return {};
}

// Touches only rows not yet revoked, so the count is of newly revoked tokens; a second call at
// once returns 0.
Result<int> SessionIssuer::revokeRefreshTokens(const QString &userId)
{
    auto rows = _db.exec("update auth.refresh_tokens set revoked = true where user_id = $1 and not revoked",
                         {userId.toUtf8()});
    if (!rows)
        return forward(rows);
    return rows->affectedRows();
}

// A user id with no row fails as NotFound "user_not_found" before any token is stored. The access
// token expires accessTokenLifetime seconds after the clock's now: with now 1000 and lifetime
// 3600, exp and expires_at are 4600 and expires_in is 3600.
Result<QJsonObject> SessionIssuer::issue(const QString &userId, const QString &sessionId,
                                         const QString &amrMethod, qint64 amrTime)
{
    auto user = _users.userJson(userId);
    if (!user)
        return forward(user);
    if (!user->has_value())
        return fail(ErrorCode::NotFound, "user_not_found");
    const QJsonObject &u = user->value();

    // Only the digest is stored; the raw refresh token appears solely in the returned JSON.
    const QByteArray refreshToken = crypto::randomToken(32);
    auto stored = _db.exec("insert into auth.refresh_tokens (token_sha256, session_id, user_id) values ($1, $2, $3)",
                           {digest(refreshToken), sessionId.toUtf8(), userId.toUtf8()});
    if (!stored)
        return forward(stored);

    const qint64 now = _now();
    const qint64 expiresAt = now + _settings.accessTokenLifetime;
    const QJsonObject claims{
        {QStringLiteral("iss"), _settings.issuer},
        {QStringLiteral("sub"), userId},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("exp"), expiresAt},
        {QStringLiteral("iat"), now},
        {QStringLiteral("email"), u.value(QStringLiteral("email"))},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("app_metadata"), u.value(QStringLiteral("app_metadata"))},
        {QStringLiteral("user_metadata"), u.value(QStringLiteral("user_metadata"))},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("aal"), QStringLiteral("aal1")},
        {QStringLiteral("amr"), QJsonArray{QJsonObject{{QStringLiteral("method"), amrMethod},
                                                       {QStringLiteral("timestamp"), amrTime}}}},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("is_anonymous"), false},
    };
    return QJsonObject{
        {QStringLiteral("access_token"), QString::fromLatin1(jwt::sign(claims, _keys.jwtSecret))},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), _settings.accessTokenLifetime},
        {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("refresh_token"), QString::fromLatin1(refreshToken)},
        {QStringLiteral("user"), u},
    };
}

} // namespace halvo::localbackend
