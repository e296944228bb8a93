#pragma once
// Downloads small images for the window (profile photo, site icons): at most a few redirects,
// never from https down to http, at most 5 MB also when the server announces no length,
// bounded in time. Lives on, and answers on, the thread it was created on.

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>

namespace halvo::images {

struct DownloadResult {
    enum class Kind {
        Received, // a 2xx answer within the size limit
        Refused, // the server answered, but with no usable body (error status, too large)
        Failed, // no answer: network, timeout, too many redirects, shut down
    };
    Kind kind = Kind::Failed;
    QByteArray bytes;
};

class ImageDownloader final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRedirects = 5;
    static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;

    explicit ImageDownloader(std::chrono::milliseconds timeout = std::chrono::seconds(20),
                             QObject *parent = nullptr);
    // Downloads still running end as Failed.
    ~ImageDownloader() override;

    // `done` is called exactly once, at once for an address that is not http(s).
    void download(const QUrl &url, std::function<void(DownloadResult)> done);
    QCoro::Task<DownloadResult> fetch(QUrl url);

private:
    QNetworkAccessManager _manager;
    std::chrono::milliseconds _timeout;
};

} // namespace halvo::images
