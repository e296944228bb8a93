/*
 * Fetches an image over http or https with a timeout, a redirect cap and a size cap, and reports
 * exactly one DownloadResult per call through the given callback. The body is gathered in a buffer
 * shared by the reply's handlers. An oversized declared or received length aborts the reply. The
 * finished handler turns that outcome, the status code and the network error into Received,
 * Refused or Failed. Destroying the downloader aborts outstanding replies, so each callback still
 * runs.
 */
#include "app/ui/content/image_download.h"

#include <QNetworkReply>

#include <memory>

namespace halvo::ui {

ImageDownloader::ImageDownloader(std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), _timeout(timeout)
{
}

ImageDownloader::~ImageDownloader()
{
    // Each abort finishes its reply at once, so every caller hears back before we are gone.
    const auto replies = _manager.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
}

void ImageDownloader::download(const QUrl &url, std::function<void(DownloadResult)> done)
{
    // Other schemes fail at once, before any request is made, and done is called before download
    // returns.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        done({DownloadResult::Kind::Failed, {}});
        return;
    }
    QNetworkRequest request(url);
    // This policy refuses redirects that drop from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(int(_timeout.count()));
    QNetworkReply *reply = _manager.get(request);

    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    auto refuseIfTooLarge = [reply, tooLarge](qint64 size) {
        // The flag keeps abort from running twice, since both the length header and each received
        // chunk check the size.
        if (size > kMaxBytes && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseIfTooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            refuseIfTooLarge(length.toLongLong());
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, refuseIfTooLarge] {
        body->append(reply->readAll());
        refuseIfTooLarge(body->size());
    });
    connect(reply, &QNetworkReply::finished, this, [reply, body, tooLarge, done = std::move(done)] {
        reply->deleteLater();
        if (*tooLarge) {
            done({DownloadResult::Kind::Refused, {}});
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            // Picks up whatever was still unread after the last readyRead.
            body->append(reply->readAll());
            if (body->size() > kMaxBytes) {
                done({DownloadResult::Kind::Refused, {}});
                return;
            }
            done({DownloadResult::Kind::Received, std::move(*body)});
            return;
        }
        // A 404 or a redirect loop says the host has no icon; no answer or a server error
        // says nothing, and the icon is tried again next time.
        const bool answered = status > 0 && status < 500;
        done({answered ? DownloadResult::Kind::Refused : DownloadResult::Kind::Failed, {}});
    });
}

} // namespace halvo::ui
