#pragma once
// The texts a blocked-sites capsule derives from a stored domain entry. Entries are shown as
// the phone stored them; nothing here changes what is blocked.

#include <QString>
#include <QUrl>

#include <optional>

namespace halvo::ui {

// Lower-cased, blanks trimmed, scheme and path dropped, one leading "www." dropped.
QString siteHost(const QString &entry);
// The second-to-last label of the host (or the whole host), first character upper-cased.
QString siteLabel(const QString &entry);
// The host in the form a URL path can carry (IDN in its ASCII form); absent when the host
// cannot form an address, which leaves the capsule with the globe.
std::optional<QString> faviconHost(const QString &entry);
// `prefix` (an address ending in "/") followed by the favicon host and ".ico".
std::optional<QUrl> faviconAddress(const QUrl &prefix, const QString &entry);

} // namespace halvo::ui
