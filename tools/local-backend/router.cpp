/*
 * Dispatches each HTTP request by path prefix to the service that answers it, after gateway
 * checks. Requests under /_test/ go straight to the test controls. Every other request first asks
 * the fault state whether to answer 503. REST calls and most auth calls must then carry a valid
 * project key, either in the apikey header or in the query. WebSocket upgrades pass through
 * checkUpgrade instead, which runs the same fault and key checks, words its refusals differently
 * and also checks the vsn parameter. Routing refusals share a body that is a JSON object holding
 * only a message field.
 */
#include "router.h"

#include "auth_service.h"
#include "oauth_flow.h"
#include "rest_service.h"
#include "storage_service.h"
#include "test_controls.h"

namespace halvo::localbackend {

namespace {

// Shared body for every routing refusal: a JSON object with a single message field, so 401, 404
// and 503 answers all look alike.
HttpResponse gatewayError(int status, const QString &message)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("message"), message}});
}

// The answer to an injected fault; Retry-After 0 lets a client retry at once.
HttpResponse unavailable()
{
    HttpResponse r = gatewayError(503, QStringLiteral("Service Unavailable"));
    r.setHeader("Retry-After", "0");
    return r;
}

// Matches the method and the whole path exactly, with no prefix or trailing-slash tolerance, so
// "/auth/v1/user/" falls through to the 404.
bool is(const HttpRequest &r, const char *method, const QString &path)
{
    return r.method == method && r.path == path;
}

} // namespace

// The header wins: the apikey query parameter is read only when the header is empty. A missing key
// and an unrecognised key give different 401 messages, and checkUpgrade tells them apart by
// searching the body for "No API". nullopt means the key is accepted.
std::optional<HttpResponse> Router::checkProjectKey(const HttpRequest &request) const
{
    QByteArray key = request.header("apikey");
    if (key.isEmpty())
        key = request.queryValue(QStringLiteral("apikey")).toUtf8();
    if (key.isEmpty())
        return gatewayError(401, QStringLiteral("No API key found in request"));
    if (!_callers.isProjectKey(key))
        return gatewayError(401, QStringLiteral("Invalid API key"));
    return std::nullopt;
}

HttpResponse Router::route(const HttpRequest &request)
{
    // Checked before the fault state, so test controls stay reachable while injected 503s are
    // pending, including the call that resets the count.
    if (request.path.startsWith(QStringLiteral("/_test/")))
        return _services.testControls.handle(request);
    // Once the fault state reports a pending unavailability, the request never reaches a service.
    if (_faults.takeUnavailable())
        return unavailable();
    if (request.path.startsWith(QStringLiteral("/auth/v1/")))
        return routeAuth(request);
    if (request.path.startsWith(QStringLiteral("/rest/v1/"))) {
        if (auto refusal = checkProjectKey(request))
            return *refusal;
        return _services.rest.handle(request);
    }
    // Public objects need no project key; other methods on this path end in the 404 below.
    if (request.path.startsWith(QStringLiteral("/storage/v1/object/public/"))
        && (request.method == "GET" || request.method == "HEAD"))
        return _services.storage.publicObject(request);
    return gatewayError(404, QStringLiteral("no Route matched with those values"));
}

HttpResponse Router::routeAuth(const HttpRequest &request)
{
    // The authorize, consent and callback endpoints are matched before checkProjectKey, so they
    // answer without a project key; every auth route below needs one.
    if (is(request, "GET", QStringLiteral("/auth/v1/authorize")))
        return _services.oauth.authorize(request);
    if (is(request, "GET", QStringLiteral("/auth/v1/consent")))
        return _services.oauth.consentPage(request);
    if (is(request, "POST", QStringLiteral("/auth/v1/callback")))
        return _services.oauth.callback(request);
    if (auto refusal = checkProjectKey(request))
        return *refusal;
    if (is(request, "POST", QStringLiteral("/auth/v1/token")))
        return _services.auth.token(request);
    if (is(request, "GET", QStringLiteral("/auth/v1/user")))
        return _services.auth.user(request);
    if (is(request, "POST", QStringLiteral("/auth/v1/logout")))
        return _services.auth.logout(request);
    if (is(request, "POST", QStringLiteral("/auth/v1/admin/users")))
        return _services.auth.createUser(request);
    if (is(request, "GET", QStringLiteral("/auth/v1/health")))
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("name"), QStringLiteral("halvo-local-backend")},
                                                   {QStringLiteral("description"), QStringLiteral("local auth stand-in")}});
    return gatewayError(404, QStringLiteral("no Route matched with those values"));
}

// The fault check comes before the path check, so a pending 503 is spent even on an upgrade to a
// wrong path. Key refusals are rewritten into {"error": ...} bodies, chosen by the text of the
// gateway message.
std::optional<HttpResponse> Router::checkUpgrade(const HttpRequest &request)
{
    if (_faults.takeUnavailable())
        return unavailable();
    if (request.path != QStringLiteral("/realtime/v1/websocket"))
        return gatewayError(404, QStringLiteral("no Route matched with those values"));
    if (auto refusal = checkProjectKey(request))
        return HttpResponse::json(401, QJsonObject{{QStringLiteral("error"), refusal->body.contains("No API")
                                                        ? QStringLiteral("No API key given") : QStringLiteral("Invalid API key")}});
    const QString vsn = request.queryValue(QStringLiteral("vsn"));
    // A missing vsn is accepted; otherwise only "1.0.0" and "2.0.0" pass, e.g. vsn=3.0.0 gets 400
    // "unsupported vsn 3.0.0".
    if (!vsn.isEmpty() && vsn != QStringLiteral("1.0.0") && vsn != QStringLiteral("2.0.0"))
        return HttpResponse::json(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("unsupported vsn %1").arg(vsn)}});
    return std::nullopt;
}

} // namespace halvo::localbackend
