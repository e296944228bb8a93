#include "app/ui/content/favicon_image_provider.h"

#include "app/images/image_decoding.h"
#include "app/images/image_download.h"
#include "app/ui/content/favicon_cache.h"
#include "app/ui/content/favicon_service.h"

#include <QHash>
#include <QMutex>
#include <QQuickTextureFactory>

#include <memory>
#include <vector>

namespace halvo::ui {

using images::decodeImage;
using images::DownloadResult;
using images::globeIcon;
using images::ImageDownloader;
using images::withRoundedCorners;

namespace {

class FaviconResponse;

// Shared by a response and the loader. The engine may delete a response before it is
// answered (shutdown); the response then unhooks itself here, under the lock.
struct FaviconJob {
    QMutex mutex;
    FaviconResponse *response = nullptr;
    QSize requestedSize;
};

class FaviconResponse final : public QQuickImageResponse {
public:
    explicit FaviconResponse(std::shared_ptr<FaviconJob> job) : _job(std::move(job))
    {
        _job->response = this;
    }
    ~FaviconResponse() override
    {
        QMutexLocker lock(&_job->mutex);
        _job->response = nullptr;
    }

    // Called once, by the loader, with the job's lock held. The signal goes out on the
    // response's own thread, so whoever asked has connected to it by then, however quickly
    // the answer came (a cache hit).
    void deliver(QImage image)
    {
        {
            QMutexLocker lock(&_imageMutex);
            _image = std::move(image);
        }
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    }

    QQuickTextureFactory *textureFactory() const override
    {
        QMutexLocker lock(&_imageMutex);
        return _image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(_image);
    }

    QString errorString() const override
    {
        QMutexLocker lock(&_imageMutex);
        return _image.isNull() ? QStringLiteral("no icon") : QString();
    }

private:
    std::shared_ptr<FaviconJob> _job;
    mutable QMutex _imageMutex;
    QImage _image;
};

void complete(const std::shared_ptr<FaviconJob> &job, const QByteArray &bytes)
{
    QMutexLocker lock(&job->mutex);
    if (!job->response)
        return;
    const QImage icon = bytes.isEmpty() ? QImage() : decodeImage(bytes, job->requestedSize);
    if (icon.isNull()) {
        job->response->deliver(globeIcon(job->requestedSize));
        return;
    }
    // Drawn 15 wide with corners of 4: round them here, where no shader is needed.
    job->response->deliver(withRoundedCorners(icon, icon.width() * 4.0 / 15.0));
}

} // namespace

namespace detail {

class FaviconLoader final : public QObject {
public:
    explicit FaviconLoader(FaviconImageProvider::Options options)
        : _options(std::move(options)), _cache(_options.cacheDirectory)
    {
    }

    ~FaviconLoader() override
    {
        // Aborted downloads answer their waiting jobs (with no icon); anyone left is answered here.
        _downloader.reset();
        for (auto &waiting : _pending)
            for (const auto &job : waiting)
                complete(job, {});
        _pending.clear();
    }

    void load(const QString &host, const std::shared_ptr<FaviconJob> &job)
    {
        if (const auto cached = _cache.find(host, _options.now())) {
            complete(job, cached->bytes);
            return;
        }
        // Twenty capsules of one host share one download.
        auto pending = _pending.find(host);
        if (pending != _pending.end()) {
            pending->push_back(job);
            return;
        }
        const auto address = faviconAddressForHost(_options.servicePrefix, host);
        if (!address) {
            complete(job, {});
            return;
        }
        _pending.insert(host, {job});
        downloader().download(*address, [this, host](DownloadResult result) {
            finish(host, std::move(result));
        });
    }

private:
    ImageDownloader &downloader()
    {
        // Made on first use, on this thread, where its network manager must live.
        if (!_downloader)
            _downloader = std::make_unique<ImageDownloader>();
        return *_downloader;
    }

    void finish(const QString &host, DownloadResult result)
    {
        QByteArray bytes;
        if (result.kind == DownloadResult::Kind::Received
            && !decodeImage(result.bytes, {}).isNull()) {
            bytes = std::move(result.bytes);
            _cache.storeIcon(host, bytes);
        } else if (result.kind != DownloadResult::Kind::Failed) {
            _cache.storeMissing(host);
        }
        const auto waiting = _pending.take(host);
        for (const auto &job : waiting)
            complete(job, bytes);
    }

    FaviconImageProvider::Options _options;
    FaviconCache _cache;
    QHash<QString, std::vector<std::shared_ptr<FaviconJob>>> _pending;
    std::unique_ptr<ImageDownloader> _downloader;
};

} // namespace detail

FaviconImageProvider::FaviconImageProvider(Options options)
{
    _thread.setObjectName(QStringLiteral("favicons"));
    _loader = new detail::FaviconLoader(std::move(options));
    _loader->moveToThread(&_thread);
    QObject::connect(&_thread, &QThread::finished, _loader, &QObject::deleteLater);
    _thread.start(QThread::LowPriority);
}

FaviconImageProvider::~FaviconImageProvider()
{
    // The loader is deleted on its own thread as that thread finishes.
    _thread.quit();
    _thread.wait();
}

QQuickImageResponse *FaviconImageProvider::requestImageResponse(const QString &id,
                                                                const QSize &requestedSize)
{
    auto job = std::make_shared<FaviconJob>();
    job->requestedSize = requestedSize;
    auto *response = new FaviconResponse(job);
    detail::FaviconLoader *loader = _loader;
    QMetaObject::invokeMethod(loader, [loader, id, job] { loader->load(id, job); },
                              Qt::QueuedConnection);
    return response;
}

} // namespace halvo::ui
