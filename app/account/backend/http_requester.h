#pragma once
// Sends HTTP requests for every part of the backend client. Owned by BackendClient; main thread.
// Never fails: a transport failure is an HttpResponse with status 0 and a network error text.
// TLS certificates are always verified (no ignoreSslErrors anywhere, by design).

#include "common/result.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <chrono>

namespace halvo::backend {

struct HttpResponse {
    int status = 0; // 0 when no HTTP answer arrived
    QByteArray body;
    QString networkError; // set when status is 0
    QByteArray apiVersionHeader; // X-Supabase-Api-Version of the answer

    bool isTransportFailure() const { return status == 0; }
    bool isSuccess() const { return status >= 200 && status < 300; }
    // Network trouble and server-side 5xx answers may succeed when tried again.
    bool isRetryable() const;
};

class HttpRequester {
public:
    explicit HttpRequester(std::chrono::milliseconds transferTimeout = std::chrono::seconds(30));
    // Aborts what is in flight; its callers resume at once with a transport failure.
    ~HttpRequester();

    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray verb, QByteArray body = {});

private:
    QNetworkAccessManager _manager;
    std::chrono::milliseconds _transferTimeout;
};

// The error a failed response stands for. The detail is the server's own message when it sent one
// (auth: msg/message/error_description/error; rest: message), never a token or a request body.
Error errorFromResponse(const HttpResponse &response);

} // namespace halvo::backend
