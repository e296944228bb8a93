#pragma once
// Records what the sync engine hands to the filter, optionally into a shared timeline.

#include "app/sync/blocking_sink.h"

#include <utility>
#include <vector>

namespace halvo::sync {

class FakeBlockingSink final : public BlockingSink {
public:
    std::vector<std::pair<bool, QStringList>> updates;
    int switchOffs = 0;
    QStringList *timeline = nullptr;

    void update(bool active, const QStringList &domains) override
    {
        updates.emplace_back(active, domains);
        if (timeline)
            *timeline << QStringLiteral("update %1 %2").arg(active).arg(domains.join(QLatin1Char(',')));
    }

    void switchOff() override
    {
        ++switchOffs;
        if (timeline)
            *timeline << QStringLiteral("switchOff");
    }
};

} // namespace halvo::sync
