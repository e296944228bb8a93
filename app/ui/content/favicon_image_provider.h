#pragma once
// "image://favicon/<host>": a site's icon for the blocked-sites row, from the disk cache or the
// favicon service. Fetching, decoding and the cache all run on the provider's own thread;
// a host without a usable icon gets the globe.

#include <QDateTime>
#include <QQuickAsyncImageProvider>
#include <QThread>
#include <QUrl>

#include <functional>

namespace halvo::ui {

namespace detail {
class FaviconLoader;
}

class FaviconImageProvider final : public QQuickAsyncImageProvider {
public:
    struct Options {
        QUrl servicePrefix;
        QString cacheDirectory;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit FaviconImageProvider(Options options);
    ~FaviconImageProvider() override;

    // `id` is a host in its ASCII form (BlockedSitesModel's faviconSource).
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    QThread _thread;
    detail::FaviconLoader *_loader = nullptr;
};

} // namespace halvo::ui
