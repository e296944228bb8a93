/*
 * Builds the select request for a user's active session rows and runs it through the REST client.
 * Request failures pass through unchanged, and a successful answer is decoded into rows.
 */
#include "active_sessions_query.h"

#include "app/account/backend/user_id_text.h"

namespace halvo::sync {

backend::SelectQuery activeSessionsQuery(const QUuid &userId)
{
    // Filter values are text: the user id as userIdText writes it, and is_active as "true".
    return backend::SelectQuery{
        QStringLiteral("block_sessions"),
        {QStringLiteral("id"), QStringLiteral("block_on_mac"), QStringLiteral("start_time"),
         QStringLiteral("mac_blocked_domains"), QStringLiteral("mac_focus_name")},
        {{QStringLiteral("user_id"), backend::userIdText(userId)}, {QStringLiteral("is_active"), QStringLiteral("true")}},
        std::nullopt,
    };
}

QCoro::Task<Result<std::vector<ActiveSessionRow>>> fetchActiveSessions(backend::RestClient &rest, QUuid userId)
{
    auto rows = co_await rest.select(activeSessionsQuery(userId));
    if (!rows)
        co_return Unexpected<Error>{rows.error()};
    co_return decodeActiveSessionRows(rows.value());
}

} // namespace halvo::sync
