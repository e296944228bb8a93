#include "test_controls.h"

#include "db_connection.h"
#include "oauth_flow.h"
#include "realtime_hub.h"
#include "session_issuer.h"
#include "user_store.h"

#include <QRegularExpression>

namespace halvo::localbackend {

namespace {

HttpResponse problem(int status, const QString &message)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("message"), message}});
}

} // namespace

HttpResponse TestControls::handle(const HttpRequest &request)
{
    // The key is checked before the method, so a GET without the service key gets 401, not 405.
    if (!_callers.isServiceKey(bearerToken(request.header("authorization"))))
        return problem(401, QStringLiteral("test controls need the service key as Bearer token"));
    if (request.method != "POST")
        return problem(405, QStringLiteral("test controls take POST"));
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    // A blank body is allowed and yields an empty object, so endpoints that need fields fail their
    // own checks; e.g. heartbeats with no body answers 400. Malformed JSON also fails isObject.
    if (!request.body.trimmed().isEmpty() && !doc.isObject())
        return problem(400, QStringLiteral("the body must be a JSON object"));
    const QJsonObject body = doc.object();

    if (request.path == QStringLiteral("/_test/realtime/close-sockets"))
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("closed"), _hub.closeAllSockets()}});
    if (request.path == QStringLiteral("/_test/realtime/heartbeats")) {
        if (!body.value(QStringLiteral("answer")).isBool())
            return problem(400, QStringLiteral("answer must be true or false"));
        const bool answer = body.value(QStringLiteral("answer")).toBool();
        _hub.setAnswerHeartbeats(answer);
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("answer"), answer}});
    }
    if (request.path == QStringLiteral("/_test/faults/unavailable")) {
        const QJsonValue count = body.value(QStringLiteral("count"));
        // count must be a JSON number; toInt(-1) yields -1 for a value that is not a whole number,
        // so 2.5 and -1 are both rejected, and 0 clears any pending faults.
        if (!count.isDouble() || count.toInt(-1) < 0)
            return problem(400, QStringLiteral("count must be a whole number of requests, 0 or more"));
        _faults.unavailableRemaining = count.toInt();
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("count"), _faults.unavailableRemaining}});
    }
    if (request.path == QStringLiteral("/_test/auth/revoke-refresh-tokens"))
        return revokeRefreshTokens(body);
    if (request.path == QStringLiteral("/_test/auth/expire-codes")) {
        // Moves created_at back by one second more than the code lifetime on every row of
        // auth.flow_state, so each pending code counts as expired; "expired" reports how many rows
        // were touched.
        auto rows = _db.exec("update auth.flow_state set created_at = created_at - make_interval(secs => $1)",
                             {QByteArray::number(OAuthFlow::kCodeLifetimeSeconds + 1)});
        if (!rows)
            return problem(500, QString::fromStdString(rows.error().detail));
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("expired"), rows->affectedRows()}});
    }
    return problem(404, QStringLiteral("unknown test control %1").arg(request.path));
}

// user_id wins, and email is looked up only when user_id is empty. The pattern checks only for 36
// hex digits or dashes, not where the dashes sit.
HttpResponse TestControls::revokeRefreshTokens(const QJsonObject &body)
{
    QString userId = body.value(QStringLiteral("user_id")).toString();
    const QString email = body.value(QStringLiteral("email")).toString();
    if (userId.isEmpty() && !email.isEmpty()) {
        auto found = _users.findByEmail(email);
        if (!found)
            return problem(500, QString::fromStdString(found.error().detail));
        if (!found->has_value())
            return problem(404, QStringLiteral("no user with e-mail %1").arg(email));
        userId = found->value();
    }
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-fA-F-]{36}$"));
    if (!uuid.match(userId).hasMatch())
        return problem(400, QStringLiteral("give user_id (a UUID) or email"));
    auto revoked = _sessions.revokeRefreshTokens(userId);
    if (!revoked)
        return problem(500, QString::fromStdString(revoked.error().detail));
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("revoked"), *revoked}});
}

} // namespace halvo::localbackend
