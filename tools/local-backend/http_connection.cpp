/*
 * Serves HTTP/1.1 on one TCP socket. Each readyRead runs handleOne in a loop: it peeks at the
 * buffered bytes and parses the head. Head and body are consumed only once both have fully
 * arrived, and each request is answered through the shared handlers in arrival order. A WebSocket
 * upgrade the handler accepts hands the unread socket to QWebSocketServer and deletes this object.
 * Errors get a JSON message and close the connection.
 */
#include "http_connection.h"

#include <QUrl>

namespace halvo::localbackend {

namespace {

// Limits for one request: the head up to its blank line, and a body declared by Content-Length.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 8 * 1024 * 1024;

QString decodeComponent(QByteArray part)
{
    // '+' becomes a space before percent-decoding, so a literal plus must arrive as %2B.
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

} // namespace

QList<QPair<QString, QString>> parseQuery(const QByteArray &rawQuery)
{
    QList<QPair<QString, QString>> items;
    for (const QByteArray &pair : rawQuery.split('&')) {
        // Empty pieces from && or a trailing & are skipped; a key without '=' gets an empty value.
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            items.append({decodeComponent(pair), QString()});
        else
            items.append({decodeComponent(pair.left(eq)), decodeComponent(pair.mid(eq + 1))});
    }
    return items;
}

std::optional<HttpRequest> parseRequestHead(const QByteArray &head)
{
    // Lines are split on LF alone and each is trimmed, which also removes the CR of CRLF.
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    // Only targets starting with a slash are accepted, with a version of HTTP/1.x.
    if (start.size() != 3 || !start[2].startsWith("HTTP/1.") || !start[1].startsWith('/'))
        return std::nullopt;
    HttpRequest request;
    request.method = start[0];
    const QByteArray target = start[1];
    const qsizetype q = target.indexOf('?');
    // Only the path is percent-decoded; the query stays raw for parseQuery, so an encoded ? in the
    // path cannot split it.
    request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    request.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
    request.query = parseQuery(request.rawQuery);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A repeated header becomes one comma-joined value.
        if (request.headers.contains(name))
            request.headers[name] += ", " + value;
        else
            request.headers.insert(name, value);
    }
    return request;
}

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpHandlers &handlers,
                               QWebSocketServer &webSockets, QObject *parent)
    : QObject(parent), _socket(socket), _handlers(handlers), _webSockets(webSockets)
{
    socket->setParent(this);   // the connection and its socket end together
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

void HttpConnection::readRequests()
{
    // Stops when no complete request is buffered, after a closing answer was sent, or once the
    // socket was handed over and _socket is null.
    while (_socket && !_closing && handleOne()) {
    }
}

bool HttpConnection::handleOne()
{
    // Peek rather than read: a WebSocket upgrade must reach QWebSocketServer unread.
    const QByteArray buffered = _socket->peek(qMin<qint64>(_socket->bytesAvailable(), kMaxHeadBytes + 4));
    const qsizetype headEnd = buffered.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // An unfinished head already longer than the limit cannot end within it, so it is refused;
        // a shorter one waits for more data.
        if (buffered.size() > kMaxHeadBytes)
            refuse(431, "request head too large");
        return false;
    }
    std::optional<HttpRequest> request = parseRequestHead(buffered.left(headEnd));
    if (!request) {
        refuse(400, "malformed request");
        return false;
    }
    const bool wantsUpgrade = request->header("upgrade").toLower() == "websocket";
    if (wantsUpgrade) {
        // A refusal is sent as an ordinary response after the head is consumed, and the connection
        // closes.
        if (std::optional<HttpResponse> refusal = _handlers.upgrade(*request)) {
            _socket->read(headEnd + 4);
            send(*refusal, true);
            return false;
        }
        QTcpSocket *socket = _socket;
        // Detaching the signals first keeps readRequests and deleteLater from firing for a socket
        // this object no longer owns.
        socket->disconnect(this);
        socket->setParent(parent());   // QWebSocketServer takes it from here
        _socket = nullptr;
        _webSockets.handleConnection(socket);
        deleteLater();
        return false;
    }
    // Any Transfer-Encoding is refused, since only Content-Length tells where the body ends here.
    if (!request->header("transfer-encoding").isEmpty()) {
        refuse(501, "chunked request bodies are not supported; send Content-Length");
        return false;
    }
    bool lengthOk = true;
    const QByteArray lengthText = request->header("content-length");
    const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
    if (!lengthOk || length < 0 || length > kMaxBodyBytes) {
        // An unparsable length answers 400, a negative or too large one 413.
        refuse(lengthOk ? 413 : 400, "bad Content-Length");
        return false;
    }
    // Nothing is consumed until the whole body is buffered; the next readyRead parses the head
    // again from the peek.
    if (_socket->bytesAvailable() < headEnd + 4 + length)
        return false;
    _socket->read(headEnd + 4);
    request->body = _socket->read(length);
    const bool close = request->header("connection").toLower() == "close";
    send(_handlers.request(*request), close, request->method == "HEAD" ? Body::Omit : Body::Send);
    // Returning true lets readRequests handle a pipelined request already in the buffer.
    return !close;
}

void HttpConnection::send(const HttpResponse &response, bool close, Body body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // Content-Length is the real body size even for HEAD, where the body is omitted, so the client
    // sees the length a GET would get.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    if (body == Body::Send)
        out += response.body;
    _socket->write(out);
    if (close) {
        _closing = true;
        _socket->disconnectFromHost();
    }
}

void HttpConnection::refuse(int status, const QByteArray &message)
{
    // Whatever is buffered is discarded, since the stream can no longer be framed, and the answer
    // closes the connection.
    _socket->readAll();
    send(HttpResponse::json(status, QJsonObject{{QStringLiteral("message"), QString::fromUtf8(message)}}), true);
}

} // namespace halvo::localbackend
