/*
 * Serves minimal HTTP/1.1 on a localhost port chosen at listen time. Each connection gathers bytes
 * until the headers and the Content-Length body are complete, records the parsed request, asks the
 * handler for a CannedResponse and writes it after the response's delay, then closes. requestsTo
 * filters the recorded list by URL path.
 */
#include "loopback_http_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace halvo::testing {

CannedResponse json(int status, const QByteArray &body)
{
    return CannedResponse{status, body, {{"Content-Type", "application/json"}}};
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : _handler(std::move(handler))
{
    // Port 0 lets the OS pick a free port; baseUrl reads it back through serverPort.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

QUrl LoopbackHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()));
}

QList<RecordedRequest> LoopbackHttpServer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const auto &r : requests)
        if (r.url.path() == path)
            out.append(r);
    return out;
}

void LoopbackHttpServer::onConnection()
{
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        // Each connection gets its own buffer, shared with its readyRead lambda, so bytes from
        // several reads add up until a request is complete.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Splitting on '\n' leaves a trailing '\r' on each line, which the trimmed() calls
            // remove.
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            RecordedRequest request;
            const QList<QByteArray> first = lines.first().trimmed().split(' ');
            request.method = first.value(0);
            request.url = QUrl::fromEncoded(first.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // Names are lower-cased to match the RecordedRequest rule; a repeated header keeps
                // its last value, and a line with no name before the colon is ignored.
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing Content-Length counts as 0. Example: headers ending at 40 with length 5
            // need 49 bytes (40 + 4 + 5) before the request is handled.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            requests.append(request);
            emit requestReceived();
            // With no handler every request gets a 404 with body "{}".
            const CannedResponse response = _handler ? _handler(request) : json(404, "{}");
            // The socket stays open and unanswered, which looks like a stalled server to the
            // client.
            if (response.noAnswer)
                return;
            // The reason phrase is always "X"; only the status number varies.
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
            for (const auto &[name, value] : response.headers)
                out += name + ": " + value + "\r\n";
            if (!response.unannouncedLength)
                out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            out += response.body;
            // The socket is the timer's context object, so the reply is dropped if the socket is
            // deleted before the delay ends.
            QTimer::singleShot(response.delay, socket, [socket, out] {
                socket->write(out);
                socket->disconnectFromHost();
            });
        });
    }
}

} // namespace halvo::testing
