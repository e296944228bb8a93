/*
 * One notifier per process, created on first use and never deleted.
 */
#include "app/sync/blocking_notifier.h"

namespace halvo::sync {

BlockingNotifier &BlockingNotifier::shared()
{
    static auto *notifier = new BlockingNotifier;
    return *notifier;
}

} // namespace halvo::sync
