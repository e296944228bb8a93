/*
 * Picks the icon service's address prefix from the Info dictionary and builds each host's icon
 * address from it. faviconServicePrefix falls back to the default whenever the value is absent,
 * not a string, or not a usable prefix. faviconAddressForHost appends the host and ".ico" to that
 * prefix, and gives nothing when the host is empty or the result does not parse.
 */
#include "app/ui/content/favicon_service.h"

#include <QHostAddress>
#include <QLoggingCategory>

namespace halvo::ui {

Q_LOGGING_CATEGORY(faviconLog, "pemra.Halvo.HalvoMac.favicons")

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isUsablePrefix(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.path().endsWith(QLatin1Char('/'))
        || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return false;
    return url.scheme() == QLatin1String("https")
        || (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()));
}

} // namespace

QUrl faviconServicePrefix(const account::InfoDictionary &info)
{
    const QJsonValue value = info.values().value(kFaviconServiceKey);
    if (value.isUndefined() || value.isNull())
        return QUrl(kDefaultFaviconService);
    const QUrl configured(value.toString(), QUrl::StrictMode);
    if (value.isString() && isUsablePrefix(configured))
        return configured;
    qCWarning(faviconLog, "%s is not an https address ending in \"/\"; using %s",
              qUtf8Printable(kFaviconServiceKey), qUtf8Printable(kDefaultFaviconService));
    return QUrl(kDefaultFaviconService);
}

std::optional<QUrl> faviconAddressForHost(const QUrl &prefix, const QString &host)
{
    if (host.isEmpty())
        return std::nullopt;
    const QUrl address(prefix.toString() + host + QLatin1String(".ico"), QUrl::StrictMode);
    if (!address.isValid())
        return std::nullopt;
    return address;
}

} // namespace halvo::ui
