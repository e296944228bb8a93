#pragma once
// Which release of a feed to offer: the newest one built for this machine's architecture (or
// for all) that is newer than the running version. Nothing older or equal is ever offered.

#include "app/update/appcast.h"

#include <optional>

namespace halvo::update {

std::optional<AppcastItem> newestOffer(const std::vector<AppcastItem> &items, const ReleaseVersion &running,
                                       const QString &architecture);

} // namespace halvo::update
