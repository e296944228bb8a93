#pragma once
// One client connection of HttpServer: parses requests as they arrive, answers each in
// order, and hands the socket over when the client asks for a WebSocket.

#include "http_server.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

namespace halvo::localbackend {

class HttpConnection final : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, const HttpHandlers &handlers, QWebSocketServer &webSockets,
                   QObject *parent);

private:
    void readRequests();
    // Returns false when nothing complete is buffered yet.
    bool handleOne();
    enum class Body { Send, Omit };   // Omit answers HEAD: the headers of GET, no body
    void send(const HttpResponse &response, bool close, Body body = Body::Send);
    void refuse(int status, const QByteArray &message);

    QPointer<QTcpSocket> _socket;
    const HttpHandlers &_handlers;
    QWebSocketServer &_webSockets;
    bool _closing = false;
};

// Parses the request head (request line and headers, without the blank line). Exposed for tests.
std::optional<HttpRequest> parseRequestHead(const QByteArray &head);
// Decodes a query string as browsers and URLSearchParams encode it ('+' is a space).
QList<QPair<QString, QString>> parseQuery(const QByteArray &rawQuery);

} // namespace halvo::localbackend
