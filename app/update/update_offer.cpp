/*
 * Picks from a feed the newest item built for this architecture or for "all" that is strictly
 * newer than the running version.
 */
#include "app/update/update_offer.h"

namespace halvo::update {

std::optional<AppcastItem> newestOffer(const std::vector<AppcastItem> &items, const ReleaseVersion &running,
                                       const QString &architecture)
{
    std::optional<AppcastItem> best;
    for (const AppcastItem &item : items) {
        if (item.architecture != architecture && item.architecture != QLatin1String("all"))
            continue;
        if (compareReleases(item.version, running) <= 0)
            continue;
        // The strict comparison keeps the earlier of two equally ordered items, such as "1.0" and
        // "1.00", in feed order.
        if (!best || compareReleases(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace halvo::update
