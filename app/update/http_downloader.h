#pragma once
// Fetches update feeds and packages. Owned by the updater; main thread. Only https addresses are
// fetched, also after redirects; plain http only to this machine's loopback and only when the
// policy allows it (tests). Fails on a refused address (InvalidInput), a transport failure, a stalled transfer,
// an answer other than 200, or more bytes than the caller's limit.

#include "common/result.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>
#include <functional>

namespace halvo::update {

struct DownloadPolicy {
    bool allowLoopbackHttp = false;
    std::chrono::milliseconds transferTimeout = std::chrono::seconds(30); // without a byte arriving
};

class HttpDownloader {
public:
    explicit HttpDownloader(DownloadPolicy policy);
    // Aborts what is in flight; its callers resume at once with a failure.
    ~HttpDownloader();

    bool isAllowed(const QUrl &url) const;
    QCoro::Task<Result<QByteArray>> get(QUrl url, qint64 limit, std::function<void(qint64 received)> progress = {});
    void abortAll();

private:
    QNetworkAccessManager _manager;
    DownloadPolicy _policy;
    bool _aborting = false;
};

} // namespace halvo::update
