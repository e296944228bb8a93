#pragma once
// The read of a user's active sessions: "block_sessions", five columns, filtered by the user
// (upper-case text) and is_active, no order, no limit.

#include "active_session_row.h"

#include "app/account/backend/rest_client.h"

namespace halvo::sync {

backend::SelectQuery activeSessionsQuery(const QUuid &userId);
// Fails on any request or decoding failure; the caller keeps its previous state then.
QCoro::Task<Result<std::vector<ActiveSessionRow>>> fetchActiveSessions(backend::RestClient &rest, QUuid userId);

} // namespace halvo::sync
