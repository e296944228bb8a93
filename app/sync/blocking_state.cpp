/*
 * Turns the active rows into a BlockingState, and classifies a change of the blocking flag between
 * two values.
 */
#include "blocking_state.h"

#include <algorithm>

namespace halvo::sync {

BlockingState deriveBlockingState(const std::vector<ActiveSessionRow> &rows)
{
    BlockingState state;
    state.activeCount = int(rows.size());
    // Rows with block_on_mac false or absent count toward activeCount but cannot drive blocking.
    // For example, three such rows give isBlocking false and activeCount 3.
    const auto driver = std::find_if(rows.begin(), rows.end(),
                                     [](const ActiveSessionRow &row) { return row.blockOnMac.value_or(false); });
    if (driver == rows.end())
        return state;
    state.isBlocking = true;
    state.activeSince = driver->startTime;
    state.focusName = driver->macFocusName;
    state.blockedDomains = driver->macBlockedDomains.value_or(QStringList{});
    return state;
}

BlockingTransition blockingTransition(bool previous, bool next)
{
    if (!previous && next)
        return BlockingTransition::Started;
    if (previous && !next)
        return BlockingTransition::Ended;
    return BlockingTransition::None;
}

} // namespace halvo::sync
