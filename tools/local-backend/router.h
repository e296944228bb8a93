#pragma once
// Sends each request to its service, after the gateway's checks: the project key on the
// auth (except the browser pages), REST and realtime paths, and injected faults.

#include "caller.h"
#include "fault_state.h"
#include "http_message.h"

#include <optional>

namespace halvo::localbackend {

class AuthService;
class OAuthFlow;
class RestService;
class StorageService;
class TestControls;

struct Services {
    AuthService &auth;
    OAuthFlow &oauth;
    RestService &rest;
    StorageService &storage;
    TestControls &testControls;
};

class Router {
public:
    Router(Services services, const CallerResolver &callers, FaultState &faults)
        : _services(services), _callers(callers), _faults(faults)
    {
    }

    HttpResponse route(const HttpRequest &request);
    // For a WebSocket upgrade: nullopt to accept, else the refusal.
    std::optional<HttpResponse> checkUpgrade(const HttpRequest &request);

private:
    std::optional<HttpResponse> checkProjectKey(const HttpRequest &request) const;
    HttpResponse routeAuth(const HttpRequest &request);

    Services _services;
    const CallerResolver &_callers;
    FaultState &_faults;
};

} // namespace halvo::localbackend
