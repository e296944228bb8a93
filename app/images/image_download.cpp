#include "app/images/image_download.h"

#include <QNetworkReply>

#include <coroutine>
#include <memory>
#include <optional>

namespace halvo::images {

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
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        done({DownloadResult::Kind::Failed, {}});
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(int(_timeout.count()));
    QNetworkReply *reply = _manager.get(request);

    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    auto refuseIfTooLarge = [reply, tooLarge](qint64 size) {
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

QCoro::Task<DownloadResult> ImageDownloader::fetch(QUrl url)
{
    // The answer may come before the first suspension (a refused address) or long after.
    struct State {
        std::optional<DownloadResult> result;
        std::coroutine_handle<> waiting;
    };
    struct Answer {
        State *state;
        bool await_ready() const noexcept { return state->result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { state->waiting = waiting; }
        void await_resume() const noexcept {}
    };
    auto state = std::make_shared<State>();
    download(url, [state](DownloadResult result) {
        state->result = std::move(result);
        if (state->waiting)
            std::exchange(state->waiting, {}).resume();
    });
    // Named, owning nothing and yielding nothing: GCC 12 may destroy temporaries of a co_await
    // expression twice.
    Answer answer{state.get()};
    co_await answer;
    co_return std::move(*state->result);
}

} // namespace halvo::images
