/*
 * Fetches bytes through one QNetworkAccessManager. get checks the address, sends a cache-bypassing
 * request that holds every redirect for approval, and attaches reply handlers that record a
 * refused redirect, an oversized body or an abort by abortAll. After the reply finishes, those
 * flags are checked first, then the HTTP status, then the transport error. abortAll sets _aborting
 * only while it aborts, so downloads stopped that way end as Cancelled.
 */
#include "app/update/http_downloader.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkReply>

#include <memory>

namespace halvo::update {

HttpDownloader::HttpDownloader(DownloadPolicy policy) : _policy(policy)
{
    // Each reply is owned by a unique_ptr inside get, so the manager must not delete it as well.
    _manager.setAutoDeleteReplies(false);
}

HttpDownloader::~HttpDownloader()
{
    abortAll();
}

void HttpDownloader::abortAll()
{
    // The errorOccurred handler in get reads this flag while abort() runs, marking those downloads
    // as Cancelled.
    _aborting = true;
    for (QNetworkReply *reply : _manager.findChildren<QNetworkReply *>())
        if (!reply->isFinished())
            reply->abort();
    _aborting = false;
}

bool HttpDownloader::isAllowed(const QUrl &url) const
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http") || !_policy.allowLoopbackHttp)
        return false;
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

QCoro::Task<Result<QByteArray>> HttpDownloader::get(QUrl url, qint64 limit, std::function<void(qint64)> progress)
{
    if (!isAllowed(url))
        co_return fail(ErrorCode::InvalidInput, "Refused to fetch " + url.toDisplayString().toStdString()
                                                        + ": only https addresses are allowed");
    QNetworkRequest request(url);
    request.setTransferTimeout(int(_policy.transferTimeout.count()));
    // With this policy each redirect waits for redirectAllowed, so the handler below decides every
    // hop, for at most five hops.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    // The manager stays the reply's parent, so the reply never outlives it; this frame owns it
    // otherwise and deletes it before returning.
    const std::unique_ptr<QNetworkReply> reply(_manager.get(request));
    QNetworkReply *const raw = reply.get();
    bool refusedRedirect = false;
    bool tooLarge = false;
    // These handlers capture frame locals by reference; the reply is deleted when this frame ends,
    // so they cannot run afterwards.
    QObject::connect(raw, &QNetworkReply::redirected, raw, [this, raw, &refusedRedirect](const QUrl &target) {
        if (isAllowed(target)) {
            Q_EMIT raw->redirectAllowed();
        } else {
            refusedRedirect = true;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, limit, &tooLarge, &progress](qint64 received, qint64) {
        // With a limit of 1024, the update reporting 1025 received bytes aborts the reply and is
        // not passed to progress.
        if (received > limit) {
            tooLarge = true;
            raw->abort();
        } else if (progress) {
            progress(received);
        }
    });
    bool aborted = false;
    QObject::connect(raw, &QNetworkReply::errorOccurred, raw, [this, &aborted](QNetworkReply::NetworkError) {
        // Once set it stays set, whatever errors follow.
        aborted = aborted || _aborting;
    });
    co_await raw;

    const QString where = url.toDisplayString();
    // A refused redirect or an oversized body also aborts the reply; checking these flags first
    // gives them their own messages instead of the timeout below.
    if (refusedRedirect)
        co_return fail(ErrorCode::InvalidInput, ("Refused a redirect of " + where + " to an address that is not https").toStdString());
    if (aborted)
        co_return fail(ErrorCode::Cancelled, ("The download of " + where + " was stopped").toStdString());
    if (tooLarge)
        co_return fail(ErrorCode::Protocol, ("More data than expected came from " + where).toStdString());
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is invalid when no HTTP answer arrived; that case falls through to the transport
    // error checks.
    if (status.isValid() && status.toInt() != 200)
        co_return fail(status.toInt() == 404 ? ErrorCode::NotFound : ErrorCode::Protocol,
                       ("The server answered HTTP " + QString::number(status.toInt()) + " for " + where).toStdString());
    // The flags above rule out our own aborts, so a cancellation left here comes from the transfer
    // timeout.
    if (raw->error() == QNetworkReply::OperationCanceledError)
        co_return fail(ErrorCode::Timeout, ("No data came from " + where + " in time").toStdString());
    if (raw->error() != QNetworkReply::NoError)
        co_return fail(ErrorCode::Network, (raw->errorString() + " (" + where + ")").toStdString());
    QByteArray body = raw->readAll();
    // Covers a body that the progress checks did not stop.
    if (body.size() > limit)
        co_return fail(ErrorCode::Protocol, ("More data than expected came from " + where).toStdString());
    co_return body;
}

} // namespace halvo::update
