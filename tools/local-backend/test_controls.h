#pragma once
// Private controls for tests under /_test/, only with the service key as Bearer token:
//   POST /_test/realtime/close-sockets              drop every realtime socket at once
//   POST /_test/realtime/heartbeats {"answer":b}    stop (false) or resume (true) heartbeat replies
//   POST /_test/faults/unavailable {"count":n}      answer the next n requests with 503
//   POST /_test/auth/revoke-refresh-tokens {"email":e} or {"user_id":id}
//   POST /_test/auth/expire-codes                   age pending sign-in codes past their lifetime

#include "caller.h"
#include "fault_state.h"
#include "http_message.h"

namespace halvo::localbackend {

class DbConnection;
class RealtimeHub;
class SessionIssuer;
class UserStore;

class TestControls {
public:
    TestControls(DbConnection &db, RealtimeHub &hub, SessionIssuer &sessions, UserStore &users,
                 FaultState &faults, const CallerResolver &callers)
        : _db(db), _hub(hub), _sessions(sessions), _users(users), _faults(faults), _callers(callers)
    {
    }

    HttpResponse handle(const HttpRequest &request);

private:
    HttpResponse revokeRefreshTokens(const QJsonObject &body);

    DbConnection &_db;
    RealtimeHub &_hub;
    SessionIssuer &_sessions;
    UserStore &_users;
    FaultState &_faults;
    const CallerResolver &_callers;
};

} // namespace halvo::localbackend
