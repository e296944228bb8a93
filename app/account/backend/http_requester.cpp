/*
 * Sends requests through one QNetworkAccessManager and turns the replies into HttpResponse and
 * Error values. send sets the timeout and manual redirects, then suspends until the reply
 * finishes. It then copies the status, body and API-version header, or the network error text when
 * no HTTP status came. The destructor aborts unfinished replies so that their waiting coroutines
 * resume.
 */
#include "http_requester.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <coroutine>

namespace halvo::backend {

bool HttpResponse::isRetryable() const
{
    // Status 0 is a transport failure. Of the rest, 408, 429, 500–504 and 520–530 count as
    // retryable; 503 is, 505 is not.
    return status == 0 || status == 408 || status == 429 || (status >= 500 && status <= 504)
        || (status >= 520 && status <= 530);
}

namespace {

// Resumes right inside QNetworkReply::finished (also when abort() emits it), so a request
// aborted by ~HttpRequester never leaves its coroutine suspended.
struct ReplyFinished {
    QNetworkReply *reply;
    // A reply that has already finished never emits finished again, so it must not suspend.
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The reply is the context on the same thread, so the coroutine resumes directly inside
        // the signal, and the single-shot connection goes away after it.
        QObject::connect(reply, &QNetworkReply::finished, reply, [waiting] { waiting.resume(); },
                         Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

HttpRequester::HttpRequester(std::chrono::milliseconds transferTimeout)
    : _transferTimeout(transferTimeout)
{
    // send frees each reply with deleteLater; the manager does not delete replies when they
    // finish.
    _manager.setAutoDeleteReplies(false);
}

HttpRequester::~HttpRequester()
{
    // Aborting emits finished, which resumes each waiting send with no HTTP status.
    for (QNetworkReply *reply : _manager.findChildren<QNetworkReply *>())
        if (!reply->isFinished())
            reply->abort();
}

QCoro::Task<HttpResponse> HttpRequester::send(QNetworkRequest request, QByteArray verb, QByteArray body)
{
    request.setTransferTimeout(int(_transferTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The manager stays the reply's parent, so it is freed even if the manager goes first; we
    // only ever deleteLater() it, never inside its own finished().
    QNetworkReply *reply = _manager.sendCustomRequest(request, verb, body);
    co_await ReplyFinished{reply};

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A valid status attribute means an HTTP answer arrived, even an error one; otherwise the
    // status stays 0.
    if (status.isValid()) {
        response.status = status.toInt();
        response.body = reply->readAll();
        response.apiVersionHeader = reply->rawHeader("X-Supabase-Api-Version");
    } else {
        response.networkError = reply->errorString();
    }
    reply->deleteLater();
    co_return response;
}

Error errorFromResponse(const HttpResponse &response)
{
    if (response.isTransportFailure())
        return Error{ErrorCode::Network, ("Network error: " + response.networkError).toStdString()};

    const QJsonObject json = QJsonDocument::fromJson(response.body).object();
    QString message;
    // The first non-empty string among these keys wins; {"error":"x","msg":"y"} gives y.
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty()) {
            message = v.toString();
            break;
        }
    }
    if (message.isEmpty())
        message = QStringLiteral("Server answered HTTP %1").arg(response.status);

    // The retryable check comes first, so 408 and 429 become Unavailable, not InvalidInput. Among
    // the rest, 401 and 403 give PermissionDenied, 404 gives NotFound, other 4xx give
    // InvalidInput, and 3xx gives Protocol.
    ErrorCode code = ErrorCode::Protocol;
    if (response.isRetryable())
        code = ErrorCode::Unavailable;
    else if (response.status == 401 || response.status == 403)
        code = ErrorCode::PermissionDenied;
    else if (response.status == 404)
        code = ErrorCode::NotFound;
    else if (response.status >= 400 && response.status < 500)
        code = ErrorCode::InvalidInput;
    return Error{code, message.toStdString()};
}

} // namespace halvo::backend
