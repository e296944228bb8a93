#pragma once
// One realtime channel watching a user's session rows, as the sync engine sees it. Owned by the
// task that awaits it; main thread. The content of a change is not needed, only that one came.

#include "common/result.h"

#include <QCoro/QCoroTask>

namespace halvo::sync {

class ChangeChannel {
public:
    virtual ~ChangeChannel() = default;

    virtual QCoro::Task<Result<void>> subscribe() = 0;
    // Waits for the next change; false once the stream has ended (the server or the connection
    // closed it, or close() was called) and every earlier change was taken.
    virtual QCoro::Task<bool> nextChange() = 0;
    // Ends the stream now, so that a pending nextChange() answers false soon; how a waiting task
    // is cancelled.
    virtual void close() = 0;
    virtual QCoro::Task<void> unsubscribe() = 0;
};

} // namespace halvo::sync
