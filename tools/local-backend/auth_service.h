#pragma once
// The auth API's token, user, logout and admin endpoints (/auth/v1). Synchronous; main
// thread. Answers with the status codes and error bodies of the hosted service.

#include "caller.h"
#include "http_message.h"

#include <functional>
#include <optional>

namespace halvo::localbackend {

class SessionIssuer;
class UserStore;

class AuthService {
public:
    AuthService(UserStore &users, SessionIssuer &sessions, const CallerResolver &callers,
                const ServiceKeys &keys, std::function<qint64()> nowSeconds);

    HttpResponse token(const HttpRequest &request);        // POST /token?grant_type=…
    HttpResponse user(const HttpRequest &request);         // GET /user
    HttpResponse logout(const HttpRequest &request);       // POST /logout?scope=…
    HttpResponse createUser(const HttpRequest &request);   // POST /admin/users

    void setPkceExchange(std::function<HttpResponse(const HttpRequest &, const QJsonObject &)> exchange)
    {
        _pkceExchange = std::move(exchange);
    }

private:
    HttpResponse passwordGrant(const HttpRequest &request, const QJsonObject &body);
    HttpResponse refreshGrant(const HttpRequest &request, const QJsonObject &body);
    // The claims of a valid user access token whose session still exists, or the error answer.
    std::optional<QJsonObject> userClaims(const HttpRequest &request, HttpResponse *error);

    UserStore &_users;
    SessionIssuer &_sessions;
    const CallerResolver &_callers;
    const ServiceKeys &_keys;
    std::function<qint64()> _now;
    std::function<HttpResponse(const HttpRequest &, const QJsonObject &)> _pkceExchange;
};

HttpResponse internalError(const HttpRequest &request, const std::string &detail);

} // namespace halvo::localbackend
