#pragma once
// What the Mac must block, derived from the user's active session rows in response order.

#include "active_session_row.h"

namespace halvo::sync {

struct BlockingState {
    bool isBlocking = false;
    int activeCount = 0;
    std::optional<QDateTime> activeSince;
    std::optional<QString> focusName;
    QStringList blockedDomains;

    bool operator==(const BlockingState &) const = default;
};

enum class BlockingTransition { None, Started, Ended };

// The first row with block_on_mac true decides; its domains are taken exactly as stored.
BlockingState deriveBlockingState(const std::vector<ActiveSessionRow> &rows);
BlockingTransition blockingTransition(bool previous, bool next);

} // namespace halvo::sync
