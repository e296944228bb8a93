/*
 * Serves the auth endpoints. token picks a handler from the grant_type query value: password,
 * refresh, or a PKCE handler if one was injected. user and logout first pass userClaims, which
 * verifies the Bearer JWT against the secret and the injected clock _now, then checks that its
 * session still exists. createUser is open only to the service key. Failures of the store or
 * issuer become internalError, which logs the detail and answers a generic 500; expected refusals
 * become authError answers with their own status and code.
 */
#include "auth_service.h"

#include "auth_errors.h"
#include "jwt.h"
#include "session_issuer.h"
#include "user_store.h"

#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcAuth, "halvo.local-backend.auth")

namespace halvo::localbackend {

namespace {

// Returns nothing for unparsable text and for valid JSON that is not an object, such as an array.
std::optional<QJsonObject> jsonBody(const HttpRequest &request)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool looksLikeEmail(const QString &email)
{
    // Static, so the pattern is compiled once and shared by every call.
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(email).hasMatch();
}

} // namespace

// The detail goes only to the log; the response body always carries the generic message.
HttpResponse internalError(const HttpRequest &request, const std::string &detail)
{
    qCWarning(lcAuth, "%s %s failed: %s", request.method.constData(), qPrintable(request.path), detail.c_str());
    return authError(request, 500, QStringLiteral("unexpected_failure"), QStringLiteral("Internal server error"));
}

AuthService::AuthService(UserStore &users, SessionIssuer &sessions, const CallerResolver &callers,
                         const ServiceKeys &keys, std::function<qint64()> nowSeconds)
    : _users(users), _sessions(sessions), _callers(callers), _keys(keys), _now(std::move(nowSeconds))
{
}

HttpResponse AuthService::token(const HttpRequest &request)
{
    const std::optional<QJsonObject> body = jsonBody(request);
    // The body is parsed before grant_type is read, so bad JSON answers bad_json even for an
    // unsupported grant.
    if (!body)
        return authError(request, 400, QStringLiteral("bad_json"), QStringLiteral("Could not parse request body as JSON"));
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    if (grant == QStringLiteral("password"))
        return passwordGrant(request, *body);
    if (grant == QStringLiteral("refresh_token"))
        return refreshGrant(request, *body);
    // pkce works only after setPkceExchange has installed a handler; otherwise it falls through to
    // unsupported_grant_type.
    if (grant == QStringLiteral("pkce") && _pkceExchange)
        return _pkceExchange(request, *body);
    return authError(request, 400, QStringLiteral("unsupported_grant_type"),
                     QStringLiteral("unsupported_grant_type"));
}

HttpResponse AuthService::passwordGrant(const HttpRequest &request, const QJsonObject &body)
{
    const QString email = body.value(QStringLiteral("email")).toString();
    const QString password = body.value(QStringLiteral("password")).toString();
    // A phone value only gets the request past this check; the password lookup below uses email
    // alone.
    if (email.isEmpty() && body.value(QStringLiteral("phone")).toString().isEmpty())
        return authError(request, 400, QStringLiteral("validation_failed"), QStringLiteral("missing email or phone"));
    QString userId;
    auto check = _users.checkPassword(email, password, &userId);
    if (!check)
        return internalError(request, check.error().detail);
    // An empty password is refused here, after the store call, so store failures still surface as
    // 500 first.
    if (*check == PasswordCheck::Invalid || password.isEmpty())
        return authError(request, 400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    if (*check == PasswordCheck::Unconfirmed)
        return authError(request, 400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    // The "password" text is passed to startSession together with the user id that checkPassword
    // filled.
    auto session = _sessions.startSession(userId, QStringLiteral("password"));
    if (!session)
        return internalError(request, session.error().detail);
    return HttpResponse::json(200, *session);
}

HttpResponse AuthService::refreshGrant(const HttpRequest &request, const QJsonObject &body)
{
    const QString token = body.value(QStringLiteral("refresh_token")).toString();
    if (token.isEmpty())
        return authError(request, 400, QStringLiteral("validation_failed"), QStringLiteral("Refresh token is not valid"));
    // Whatever refresh leaves in outcome, other than NotFound or AlreadyUsed, lets the session
    // through as a 200.
    RefreshOutcome outcome = RefreshOutcome::NotFound;
    auto session = _sessions.refresh(token.toUtf8(), &outcome);
    if (!session)
        return internalError(request, session.error().detail);
    if (outcome == RefreshOutcome::NotFound)
        return authError(request, 400, QStringLiteral("refresh_token_not_found"),
                         QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    if (outcome == RefreshOutcome::AlreadyUsed)
        return authError(request, 400, QStringLiteral("refresh_token_already_used"),
                         QStringLiteral("Invalid Refresh Token: Already Used"));
    return HttpResponse::json(200, *session);
}

std::optional<QJsonObject> AuthService::userClaims(const HttpRequest &request, HttpResponse *error)
{
    // An empty token, whether from a missing header or a scheme other than Bearer, answers 401;
    // every later refusal answers 403.
    const QByteArray token = bearerToken(request.header("authorization"));
    if (token.isEmpty()) {
        *error = authError(request, 401, QStringLiteral("no_authorization"),
                           QStringLiteral("This endpoint requires a valid Bearer token"));
        return std::nullopt;
    }
    const jwt::Verified verified = jwt::verify(token, _keys.jwtSecret, _now());
    // Only Expired gets the expiry message; every other verify problem reports an invalid
    // signature.
    if (verified.problem != jwt::Problem::None) {
        *error = authError(request, 403, QStringLiteral("bad_jwt"),
                           verified.problem == jwt::Problem::Expired
                               ? QStringLiteral("invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired")
                               : QStringLiteral("invalid JWT: unable to parse or verify signature, signature is invalid"));
        return std::nullopt;
    }
    const QString sub = verified.claims.value(QStringLiteral("sub")).toString();
    if (sub.isEmpty()) {
        *error = authError(request, 403, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: missing sub claim"));
        return std::nullopt;
    }
    // A missing session_id claim becomes an empty string, and sessionExists alone decides what
    // happens to it.
    const QString sessionId = verified.claims.value(QStringLiteral("session_id")).toString();
    // Three outcomes: a store error gives 500, false gives session_not_found, and true returns the
    // claims.
    auto exists = _sessions.sessionExists(sessionId);
    if (!exists) {
        *error = internalError(request, exists.error().detail);
        return std::nullopt;
    }
    if (!*exists) {
        *error = authError(request, 403, QStringLiteral("session_not_found"),
                           QStringLiteral("Session from session_id claim in JWT does not exist"));
        return std::nullopt;
    }
    return verified.claims;
}

HttpResponse AuthService::user(const HttpRequest &request)
{
    HttpResponse error;
    const std::optional<QJsonObject> claims = userClaims(request, &error);
    if (!claims)
        return error;
    // The outer Result carries store errors; the inner optional is empty when no user has that
    // sub.
    auto user = _users.userJson(claims->value(QStringLiteral("sub")).toString());
    if (!user)
        return internalError(request, user.error().detail);
    if (!user->has_value())
        return authError(request, 403, QStringLiteral("user_not_found"),
                         QStringLiteral("User from sub claim in JWT does not exist"));
    return HttpResponse::json(200, user->value());
}

HttpResponse AuthService::logout(const HttpRequest &request)
{
    // With no scope parameter the scope is global; a present but empty scope fails the comparisons
    // below and is refused.
    const QString scopeText = request.hasQuery(QStringLiteral("scope"))
        ? request.queryValue(QStringLiteral("scope")) : QStringLiteral("global");
    SessionIssuer::LogoutScope scope = SessionIssuer::LogoutScope::Global;
    if (scopeText == QStringLiteral("local"))
        scope = SessionIssuer::LogoutScope::Local;
    else if (scopeText == QStringLiteral("others"))
        scope = SessionIssuer::LogoutScope::Others;
    else if (scopeText != QStringLiteral("global"))
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unsupported logout scope \"%1\"").arg(scopeText));
    // The scope is checked before the token, so a bad scope answers 400 even without
    // authorization.
    HttpResponse error;
    const std::optional<QJsonObject> claims = userClaims(request, &error);
    if (!claims)
        return error;
    auto ended = _sessions.endSessions(claims->value(QStringLiteral("sub")).toString(),
                                       claims->value(QStringLiteral("session_id")).toString(), scope);
    if (!ended)
        return internalError(request, ended.error().detail);
    // A successful logout answers 204 with no body.
    return HttpResponse::empty(204);
}

HttpResponse AuthService::createUser(const HttpRequest &request)
{
    // Only the exact service key passes; the anon key or a user JWT gets 403 before the body is
    // read.
    if (!_callers.isServiceKey(bearerToken(request.header("authorization"))))
        return authError(request, 403, QStringLiteral("not_admin"), QStringLiteral("User not allowed"));
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body)
        return authError(request, 400, QStringLiteral("bad_json"), QStringLiteral("Could not parse request body as JSON"));
    NewUser user;
    // The email is trimmed before it is validated and stored; the password is kept exactly as
    // sent.
    user.email = body->value(QStringLiteral("email")).toString().trimmed();
    user.password = body->value(QStringLiteral("password")).toString();
    user.emailConfirmed = body->value(QStringLiteral("email_confirm")).toBool();
    user.userMetadata = body->value(QStringLiteral("user_metadata")).toObject();
    if (!looksLikeEmail(user.email))
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unable to validate email address: invalid format"));
    // An empty password is allowed; a non-empty one needs at least 6 UTF-16 code units, or the
    // answer is 422.
    if (!user.password.isEmpty() && user.password.size() < 6)
        return authError(request, 422, QStringLiteral("weak_password"),
                         QStringLiteral("Password should be at least 6 characters."));
    auto id = _users.create(user);
    // The store reports a duplicate through the detail text "email_exists"; any other failure
    // becomes a 500.
    if (!id && id.error().detail == "email_exists")
        return authError(request, 422, QStringLiteral("email_exists"),
                         QStringLiteral("A user with this email address has already been registered"));
    if (!id)
        return internalError(request, id.error().detail);
    // The new user is read back for the response, and a missing row at this point is treated as an
    // internal error.
    auto json = _users.userJson(*id);
    if (!json || !json->has_value())
        return internalError(request, json ? "user vanished" : json.error().detail);
    return HttpResponse::json(200, json->value());
}

} // namespace halvo::localbackend
