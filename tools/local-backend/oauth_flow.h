#pragma once
// Browser sign-in with "apple" or "google" through PKCE. The provider is played by a small
// local consent page: /authorize stores a flow state and sends the browser to the page;
// Allow posts back to /callback, which creates or links the account and redirects to
// redirect_to with ?code=; Deny (or the error button) redirects with error,
// error_code and error_description. The pkce grant then exchanges the code once, within
// five minutes of the authorize call, for a session.

#include "http_message.h"
#include "redirect_policy.h"

#include <optional>

namespace halvo::localbackend {

class DbConnection;
class SessionIssuer;
class UserStore;

class OAuthFlow {
public:
    OAuthFlow(DbConnection &db, UserStore &users, SessionIssuer &sessions, RedirectPolicy redirects,
              QString publicUrl, QString defaultEmail);

    HttpResponse authorize(const HttpRequest &request);            // GET /auth/v1/authorize
    HttpResponse consentPage(const HttpRequest &request);          // GET /auth/v1/consent
    HttpResponse callback(const HttpRequest &request);             // POST /auth/v1/callback
    HttpResponse exchange(const HttpRequest &request, const QJsonObject &body);   // grant_type=pkce

    static constexpr int kCodeLifetimeSeconds = 300;

private:
    struct PendingFlow {
        QString provider;
        QString redirectTo;
    };
    // The flow a consent page or callback names, while it still waits for the user.
    std::optional<PendingFlow> pendingFlow(const HttpRequest &request, const QString &state, HttpResponse *refusal);

    DbConnection &_db;
    UserStore &_users;
    SessionIssuer &_sessions;
    RedirectPolicy _redirects;
    QString _publicUrl;
    QString _defaultEmail;
};

// base64url(SHA-256(verifier)) for s256, the verifier itself for plain.
bool verifierMatches(const QString &verifier, const QString &challenge, const QString &method);
// redirect_to with the given parameters in its query and, for errors, also in its fragment.
QByteArray redirectWith(const QString &redirectTo, const QList<QPair<QString, QString>> &params, bool alsoInFragment);

} // namespace halvo::localbackend
