#include "demo_profile_server.h"

#include <QTcpSocket>

namespace halvo::screenshots {

DemoProfileServer::DemoProfileServer(QByteArray photo, QByteArray profileRows, QObject *parent)
    : QObject(parent), _photo(std::move(photo)), _profileRows(std::move(profileRows))
{
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

QUrl DemoProfileServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()));
}

void DemoProfileServer::answer(QTcpSocket *socket)
{
    // Both requests are bodiless GETs: the request line is all that matters.
    if (!socket->canReadLine())
        return;
    const QByteArray path = socket->readLine().split(' ').value(1);
    socket->readAll();
    QByteArray status = "200 OK";
    QByteArray type = "application/json";
    QByteArray body;
    if (path.startsWith("/storage/")) {
        type = "image/png";
        body = _photo;
    } else if (path.startsWith("/rest/v1/user_profiles")) {
        body = _profileRows;
    } else {
        status = "404 Not Found";
        body = "{}";
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace halvo::screenshots
