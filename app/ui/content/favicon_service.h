#pragma once
// Where site icons come from: a service that answers "<prefix><host>.ico". The prefix is the
// Info file's "FAVICON_SERVICE_URL"; a missing or unusable value falls back to the default.

#include "app/account/info_dictionary.h"

#include <QUrl>

namespace halvo::ui {

inline const QString kFaviconServiceKey = QStringLiteral("FAVICON_SERVICE_URL");
inline const QString kDefaultFaviconService = QStringLiteral("https://icons.duckduckgo.com/ip3/");

// https only (plain http is accepted for loopback, where tests and the local stand-in live),
// and ending in "/". An unusable value is logged and replaced by the default.
QUrl faviconServicePrefix(const account::InfoDictionary &info);
// `host` must already be in its ASCII form (faviconHost()).
std::optional<QUrl> faviconAddressForHost(const QUrl &prefix, const QString &host);

} // namespace halvo::ui
