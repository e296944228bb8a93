/*
 * Runs browser sign-in through PKCE against rows in auth.flow_state. authorize validates the
 * query, inserts a row holding the challenge and the redirect target, and sends the browser to the
 * consent page keyed by the row id. consentPage and callback find that row through pendingFlow
 * while it has no auth_code and is younger than kCodeLifetimeSeconds. callback either deletes the
 * row and redirects with an error, or links the account and stores a fresh auth_code. exchange
 * checks the verifier against the stored challenge, deletes the row and starts a session, so each
 * code yields one session.
 */
#include "oauth_flow.h"

#include "auth_errors.h"
#include "auth_service.h"
#include "crypto.h"
#include "db_connection.h"
#include "http_connection.h"
#include "session_issuer.h"
#include "user_store.h"

#include <QRegularExpression>
#include <QUrl>

namespace halvo::localbackend {

namespace {

// authorize accepts only these provider names, and the match is exact and case-sensitive.
const QStringList kProviders = {QStringLiteral("apple"), QStringLiteral("google")};

// Percent-encodes every character outside the unreserved set, so '&', '=' and '#' inside a value
// cannot split the query.
QString encode(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QByteArray htmlEscape(const QString &text) { return text.toHtmlEscaped().toUtf8(); }

// Wraps body in a minimal HTML document. Only the title is escaped here, so callers must pass a
// body that is already escaped.
HttpResponse page(int status, const QString &title, const QByteArray &body)
{
    return HttpResponse::html(status,
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) + "</title>"
        "<style>body{font-family:sans-serif;max-width:28rem;margin:4rem auto;line-height:1.5}"
        "button{font-size:1rem;padding:.5rem 1.2rem;margin:.3rem .3rem 0 0}"
        "input{font-size:1rem;padding:.3rem;width:100%}</style></head><body>" + body + "</body></html>");
}

HttpResponse errorPage(int status, const QString &message)
{
    return page(status, QStringLiteral("Sign-in"), "<h1>Sign-in cannot continue</h1><p>" + htmlEscape(message) + "</p>");
}

} // namespace

bool verifierMatches(const QString &verifier, const QString &challenge, const QString &method)
{
    // Any method other than plain, in any letter case, is treated as S256; authorize only ever
    // stores 's256' or 'plain'.
    if (method.compare(QStringLiteral("plain"), Qt::CaseInsensitive) == 0)
        return crypto::equalConstantTime(verifier.toUtf8(), challenge.toUtf8());
    // For S256 the check takes the SHA-256 of the verifier's UTF-8 bytes and encodes it as
    // base64url without '=' padding, which gives 43 characters for the 32 bytes. The result is
    // compared in constant time.
    const QByteArray computed = crypto::sha256(verifier.toUtf8())
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return crypto::equalConstantTime(computed, challenge.toUtf8());
}

QByteArray redirectWith(const QString &redirectTo, const QList<QPair<QString, QString>> &params, bool alsoInFragment)
{
    QStringList pairs;
    for (const auto &[k, v] : params)
        pairs.append(encode(k) + QLatin1Char('=') + encode(v));
    QString base = redirectTo;
    const qsizetype hash = base.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        base.truncate(hash);
    QString url = base + (base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + pairs.join(QLatin1Char('&'));
    if (alsoInFragment)
        url += QLatin1Char('#') + pairs.join(QLatin1Char('&')) + QStringLiteral("&sb=");
    return url.toUtf8();
}

OAuthFlow::OAuthFlow(DbConnection &db, UserStore &users, SessionIssuer &sessions, RedirectPolicy redirects,
                     QString publicUrl, QString defaultEmail)
    : _db(db), _users(users), _sessions(sessions), _redirects(std::move(redirects)),
      _publicUrl(std::move(publicUrl)), _defaultEmail(std::move(defaultEmail))
{
}

HttpResponse OAuthFlow::authorize(const HttpRequest &request)
{
    // The challenge must be 43 to 128 unreserved characters; an S256 challenge in base64url is 43
    // long.
    static const QRegularExpression challengeChars(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    const QString provider = request.queryValue(QStringLiteral("provider"));
    const QString redirectTo = request.queryValue(QStringLiteral("redirect_to"));
    const QString challenge = request.queryValue(QStringLiteral("code_challenge"));
    // The method is lower-cased, so both S256 and s256 are accepted and stored as s256.
    const QString method = request.queryValue(QStringLiteral("code_challenge_method")).toLower();
    if (!kProviders.contains(provider))
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unsupported provider: provider is not enabled"));
    // The order of these checks decides which error a bad request gets: the provider first, then
    // the challenge and method given together, the challenge present, its characters, the method,
    // and last the redirect target.
    if (challenge.isEmpty() != method.isEmpty())
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("PKCE flow requires code_challenge_method and code_challenge"));
    if (challenge.isEmpty())
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("This server supports only the PKCE flow: send code_challenge"));
    if (!challengeChars.match(challenge).hasMatch())
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("code challenge has to be between 43 and 128 characters of [A-Za-z0-9._~-]"));
    if (method != QStringLiteral("s256") && method != QStringLiteral("plain"))
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("code challenge method not supported"));
    if (!_redirects.allows(redirectTo))
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("redirect_to is not on this server's allow list"));
    // The returned row id becomes the state in the consent URL. Expiry is measured from this row's
    // created_at.
    auto rows = _db.exec("insert into auth.flow_state (provider, code_challenge, code_challenge_method, redirect_to)"
                         " values ($1, $2, $3, $4) returning id",
                         {provider.toUtf8(), challenge.toUtf8(), method.toUtf8(), redirectTo.toUtf8()});
    if (!rows)
        return internalError(request, rows.error().detail);
    return HttpResponse::redirect((_publicUrl + QStringLiteral("/auth/v1/consent?state=") + rows->text(0, 0)).toUtf8());
}

std::optional<OAuthFlow::PendingFlow> OAuthFlow::pendingFlow(const HttpRequest &request, const QString &state,
                                                             HttpResponse *refusal)
{
    // id::text = lower($1) lets an upper-case state match. Rows that already have an auth_code, or
    // that are older than kCodeLifetimeSeconds, are treated as unknown.
    auto rows = _db.exec("select provider, redirect_to from auth.flow_state"
                         " where id::text = lower($1) and auth_code is null"
                         "   and created_at > now() - make_interval(secs => $2)",
                         {state.toUtf8(), QByteArray::number(kCodeLifetimeSeconds)});
    // refusal is filled on every nullopt return, so callers can return it directly.
    if (!rows) {
        *refusal = internalError(request, rows.error().detail);
        return std::nullopt;
    }
    if (rows->rowCount() == 0) {
        *refusal = errorPage(404, QStringLiteral("This sign-in request is unknown or has expired. Start again from the app."));
        return std::nullopt;
    }
    return PendingFlow{rows->text(0, 0), rows->text(0, 1)};
}

HttpResponse OAuthFlow::consentPage(const HttpRequest &request)
{
    const QString state = request.queryValue(QStringLiteral("state"));
    HttpResponse refusal;
    const std::optional<PendingFlow> flow = pendingFlow(request, state, &refusal);
    if (!flow)
        return refusal;
    const QString &provider = flow->provider;
    // state, provider, redirectTo and the default e-mail all come from the request or the
    // database, so each one is HTML-escaped.
    const QByteArray s = htmlEscape(state);
    // Both forms start with the same hidden state field. The first adds the e-mail and the Allow
    // button; the second holds the Deny and provider-error buttons, so Deny works without a valid
    // e-mail.
    const QByteArray form = "<form method=\"post\" action=\"/auth/v1/callback\"><input type=\"hidden\" name=\"state\" value=\"" + s + "\">";
    return page(200, QStringLiteral("Sign in with %1").arg(provider),
        "<h1>Sign in with " + htmlEscape(provider) + "</h1>"
        "<p>Local stand-in for the provider's consent page. The app at <code>" + htmlEscape(flow->redirectTo)
        + "</code> asks to sign you in.</p>"
        + form + "<label>Account e-mail<br><input name=\"email\" type=\"email\" value=\"" + htmlEscape(_defaultEmail)
        + "\" required></label><br><button name=\"decision\" value=\"allow\">Allow</button></form>"
        + form + "<button name=\"decision\" value=\"deny\">Deny</button>"
                 "<button name=\"decision\" value=\"error\">Fail with a provider error</button></form>");
}

HttpResponse OAuthFlow::callback(const HttpRequest &request)
{
    // The form body is parsed like a query string. field returns the first value for a name, or an
    // empty string if the name is absent.
    const QList<QPair<QString, QString>> form = parseQuery(request.body);
    auto field = [&form](const QString &key) {
        for (const auto &[k, v] : form) {
            if (k == key)
                return v;
        }
        return QString();
    };
    const QString state = field(QStringLiteral("state"));
    const QString decision = field(QStringLiteral("decision"));
    HttpResponse refusal;
    const std::optional<PendingFlow> flow = pendingFlow(request, state, &refusal);
    if (!flow)
        return refusal;
    const QString &provider = flow->provider;
    const QString &redirectTo = flow->redirectTo;
    // Any decision other than allow, including a missing one, ends the flow: the row is deleted
    // and redirect_to receives an error. Only deny maps to access_denied; every other value maps
    // to server_error.
    if (decision != QStringLiteral("allow")) {
        (void)_db.exec("delete from auth.flow_state where id::text = lower($1)", {state.toUtf8()});
        const bool denied = decision == QStringLiteral("deny");
        return HttpResponse::redirect(redirectWith(redirectTo,
            {{QStringLiteral("error"), denied ? QStringLiteral("access_denied") : QStringLiteral("server_error")},
             {QStringLiteral("error_code"), denied ? QStringLiteral("provider_denied") : QStringLiteral("unexpected_failure")},
             {QStringLiteral("error_description"), denied ? QStringLiteral("The user denied the sign-in request")
                                                          : QStringLiteral("Unable to exchange external code")}},
            true));
    }
    const QString email = field(QStringLiteral("email")).trimmed();
    static const QRegularExpression emailPattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (!emailPattern.match(email).hasMatch())
        return errorPage(400, QStringLiteral("Enter a valid e-mail address."));
    auto userId = _users.signInWithProvider(email, provider);
    if (!userId)
        return internalError(request, userId.error().detail);
    // Setting auth_code takes the row out of pendingFlow, so submitting the same form a second
    // time gets the unknown-or-expired page.
    auto code = _db.exec("update auth.flow_state set auth_code = gen_random_uuid(), user_id = $2"
                         " where id::text = lower($1) returning auth_code",
                         {state.toUtf8(), userId->toUtf8()});
    // No updated row means the flow was deleted between the lookup and the update.
    if (!code || code->rowCount() != 1)
        return internalError(request, code ? "flow state vanished" : code.error().detail);
    return HttpResponse::redirect(redirectWith(redirectTo, {{QStringLiteral("code"), code->text(0, 0)}}, false));
}

HttpResponse OAuthFlow::exchange(const HttpRequest &request, const QJsonObject &body)
{
    const QString code = body.value(QStringLiteral("auth_code")).toString();
    const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
    if (code.isEmpty() || verifier.isEmpty())
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
    // Column 5 becomes true once the code window has passed. It counts from authorize, not from
    // callback, so the whole browser round trip and the exchange share the five minutes.
    auto rows = _db.exec("select id, code_challenge, code_challenge_method, user_id, provider,"
                         "       created_at <= now() - make_interval(secs => $2)"
                         " from auth.flow_state where auth_code::text = lower($1)",
                         {code.toUtf8(), QByteArray::number(kCodeLifetimeSeconds)});
    if (!rows)
        return internalError(request, rows.error().detail);
    if (rows->rowCount() == 0)
        return authError(request, 404, QStringLiteral("flow_state_not_found"),
                         QStringLiteral("invalid flow state, no valid flow state found"));
    const QByteArray flowId = rows->value(0, 0);
    // PostgreSQL returns a boolean in text form as 't' or 'f'. An expired row is deleted so that
    // its code cannot be tried again.
    if (rows->value(0, 5) == "t") {
        (void)_db.exec("delete from auth.flow_state where id = $1", {flowId});
        return authError(request, 422, QStringLiteral("flow_state_expired"),
                         QStringLiteral("invalid flow state, flow state has expired"));
    }
    // A wrong verifier leaves the row in place, so a retry with the right verifier can still
    // succeed within the window.
    if (!verifierMatches(verifier, rows->text(0, 1), rows->text(0, 2)))
        return authError(request, 400, QStringLiteral("bad_code_verifier"),
                         QStringLiteral("code challenge does not match previously saved code verifier"));
    const QString userId = rows->text(0, 3);
    // Deleting the row before issuing the session makes the code single-use: if two exchanges
    // race, only the one whose delete removes the row gets a session.
    auto deleted = _db.exec("delete from auth.flow_state where id = $1", {flowId});
    if (!deleted || deleted->affectedRows() != 1)
        return authError(request, 404, QStringLiteral("flow_state_not_found"),
                         QStringLiteral("invalid flow state, no valid flow state found"));
    auto session = _sessions.startSession(userId, QStringLiteral("oauth"));
    if (!session)
        return internalError(request, session.error().detail);
    return HttpResponse::json(200, *session);
}

} // namespace halvo::localbackend
