#pragma once
// A small HTTP/1.1 server on QTcpServer (Qt 6.4 has no QHttpServer): keep-alive,
// Content-Length bodies, and WebSocket upgrades handed to QWebSocketServer. Listens on
// 127.0.0.1 only. Owned by main(); main thread; handlers run synchronously on it.

#include "http_message.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QWebSocketServer>

#include <functional>
#include <optional>

class QWebSocket;

namespace halvo::localbackend {

struct HttpHandlers {
    std::function<HttpResponse(const HttpRequest &)> request;
    // nullopt accepts the upgrade; a response refuses it.
    std::function<std::optional<HttpResponse>(const HttpRequest &)> upgrade;
    std::function<void(QWebSocket *)> webSocketOpened;
};

class HttpServer final : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(HttpHandlers handlers, QObject *parent = nullptr);
    ~HttpServer() override;

    [[nodiscard]] bool listen(quint16 port);
    quint16 port() const { return _tcp.serverPort(); }
    QString errorString() const { return _tcp.errorString(); }

private:
    void acceptConnections();

    HttpHandlers _handlers;
    QTcpServer _tcp;
    QWebSocketServer _webSockets;
};

} // namespace halvo::localbackend
