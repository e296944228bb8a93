#pragma once
// Where the sync engine reads a user's active sessions and hears that they changed. Owned by the
// composition root, outlives the sync engine; main thread. A failed fetch carries no state: the
// caller keeps what it had.

#include "app/sync/active_session_row.h"
#include "app/sync/change_channel.h"

#include "common/result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

namespace halvo::sync {

// Which row changes a channel reports: event "*" is insert, update and delete.
struct ChangeBinding {
    QString event;
    QString schema;
    QString table;
    QString filter;

    bool operator==(const ChangeBinding &) const = default;
};

class SessionSource {
public:
    virtual ~SessionSource() = default;

    // The user's active rows in the backend's order; fails as a whole on any request or decoding
    // failure.
    virtual QCoro::Task<Result<std::vector<ActiveSessionRow>>> fetchActiveSessions(QUuid userId) = 0;
    // A channel that is not yet subscribed; the caller owns it for as long as it awaits it.
    virtual std::unique_ptr<ChangeChannel> openChannel(const QString &name, const ChangeBinding &binding) = 0;
};

} // namespace halvo::sync
