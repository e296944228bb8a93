/*
 * Accepts TCP connections on the loopback address and gives each one to an HttpConnection child,
 * which shares the handlers and the WebSocket server. Sockets that the WebSocket server later
 * hands back go to the webSocketOpened handler. The destructor stops listening and deletes those
 * children before the members are destroyed.
 */
#include "http_server.h"

#include "http_connection.h"

namespace halvo::localbackend {

HttpServer::HttpServer(HttpHandlers handlers, QObject *parent)
    : QObject(parent),
      _handlers(std::move(handlers)),
      _webSockets(QStringLiteral("halvo-local-backend"), QWebSocketServer::NonSecureMode)
{
    connect(&_tcp, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
    connect(&_webSockets, &QWebSocketServer::newConnection, this, [this] {
        // One signal can cover several waiting connections, so every pending socket is drained
        // here.
        while (QWebSocket *socket = _webSockets.nextPendingConnection())
            _handlers.webSocketOpened(socket);
    });
}

HttpServer::~HttpServer()
{
    // Connections go before the members: their sockets must not signal a half-destroyed server.
    _tcp.close();
    qDeleteAll(findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly));
}

bool HttpServer::listen(quint16 port)
{
    return _tcp.listen(QHostAddress::LocalHost, port);
}

void HttpServer::acceptConnections()
{
    while (QTcpSocket *socket = _tcp.nextPendingConnection())
        new HttpConnection(socket, _handlers, _webSockets, this);
}

} // namespace halvo::localbackend
