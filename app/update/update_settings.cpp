/*
 * Reads the updater's settings and the running version from the information dictionary. A feed is
 * set only when its address has a host and the key decodes; any other configured feed leaves a
 * problem text instead.
 */
#include "app/update/update_settings.h"

namespace halvo::update {

UpdateSettings updateSettingsFrom(const account::InfoDictionary &info)
{
    UpdateSettings settings;
    settings.allowLoopbackHttp = info.values().value(QStringLiteral("UPDATE_ALLOW_LOOPBACK_HTTP")).toBool(false);
    const QString page = info.stringOr(QStringLiteral("RELEASE_PAGE_URL"), QString());
    if (!page.isEmpty())
        settings.releasePage = QUrl(page, QUrl::StrictMode);

    const QString feedText = info.stringOr(QStringLiteral("UPDATE_FEED_URL"), QString());
    if (feedText.isEmpty())
        return settings;
    const QUrl feedUrl(feedText, QUrl::StrictMode);
    // "feed.xml" parses as a valid relative URL but has no host, so it is rejected.
    if (!feedUrl.isValid() || feedUrl.host().isEmpty()) {
        settings.problem = QStringLiteral("UPDATE_FEED_URL is not an address: ") + feedText;
        return settings;
    }
    auto key = Ed25519PublicKey::fromBase64(info.stringOr(QStringLiteral("UPDATE_PUBLIC_KEY"), QString()));
    if (!key) {
        settings.problem = QStringLiteral("UPDATE_FEED_URL is set but UPDATE_PUBLIC_KEY is not usable: ")
                           + QString::fromStdString(key.error().detail);
        return settings;
    }
    settings.feed = FeedSource{feedUrl, *key};
    return settings;
}

ReleaseVersion runningVersionFrom(const account::InfoDictionary &info)
{
    // A missing field reads as "0", so a release such as "1.0" orders above it.
    return {info.stringOr(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("0")),
            info.stringOr(QStringLiteral("CFBundleVersion"), QStringLiteral("0"))};
}

} // namespace halvo::update
