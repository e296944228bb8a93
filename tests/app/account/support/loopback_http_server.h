#pragma once
// A loopback HTTP/1.1 server for client tests: records every request and answers each with the
// handler's response (one request per connection, then close).

#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>

namespace halvo::testing {

struct RecordedRequest {
    QByteArray method;
    QUrl url; // path and query as sent
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct CannedResponse {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool noAnswer = false; // keep the connection open and never answer (a stalled server)
    bool unannouncedLength = false; // no Content-Length: the body ends when the connection closes
    // The answer goes out this long after the request arrived (to overtake other requests).
    std::chrono::milliseconds delay{0};
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<CannedResponse(const RecordedRequest &)>;
    explicit LoopbackHttpServer(Handler handler = {});

    QUrl baseUrl() const;
    void setHandler(Handler handler) { _handler = std::move(handler); }
    QList<RecordedRequest> requests;
    // Stop listening; connections are then refused.
    void close() { _server.close(); }
    QList<RecordedRequest> requestsTo(const QString &path) const;

signals:
    void requestReceived();

private:
    void onConnection();
    QTcpServer _server;
    Handler _handler;
};

CannedResponse json(int status, const QByteArray &body);

} // namespace halvo::testing
