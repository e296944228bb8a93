#pragma once
// The session source over the backend client: the active sessions query over REST and
// postgres_changes channels over realtime. Main thread; the clients outlive this object and
// every channel it hands out.

#include "app/sync/session_source.h"

#include "app/account/backend/realtime_client.h"
#include "app/account/backend/rest_client.h"

namespace halvo::sync {

class BackendSessionSource final : public SessionSource {
public:
    BackendSessionSource(backend::RestClient &rest, backend::RealtimeClient &realtime)
        : _rest(rest), _realtime(realtime)
    {
    }

    // SessionSource
    QCoro::Task<Result<std::vector<ActiveSessionRow>>> fetchActiveSessions(QUuid userId) override;
    std::unique_ptr<ChangeChannel> openChannel(const QString &name, const ChangeBinding &binding) override;

private:
    backend::RestClient &_rest;
    backend::RealtimeClient &_realtime;
};

} // namespace halvo::sync
