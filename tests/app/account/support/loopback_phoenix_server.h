#pragma once
// A loopback Phoenix (vsn 2.0.0) realtime server for client tests: answers joins by echoing the
// bindings with ids, answers heartbeats unless muted, records everything it receives, and can
// push changes, close channels or drop every socket.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <optional>

namespace halvo::testing {

struct ReceivedFrame {
    QJsonValue joinRef;
    QJsonValue ref;
    QString topic;
    QString event;
    QJsonObject payload;
};

class LoopbackPhoenixServer : public QObject {
    Q_OBJECT
public:
    LoopbackPhoenixServer();
    ~LoopbackPhoenixServer() override;

    // http:// base URL for the client (it derives ws:// itself).
    QUrl baseUrl() const;

    bool muteHeartbeats = false;
    bool answerJoins = true;
    // When set, joins are answered with this payload instead of the echo.
    std::optional<QJsonObject> joinReply;
    int connections = 0;
    QList<QUrl> requestUrls;
    QList<ReceivedFrame> frames;

    QList<ReceivedFrame> framesWithEvent(const QString &event) const;
    void pushChange(const QString &topic, const QJsonArray &ids, const QJsonObject &record,
                    const QString &type = QStringLiteral("INSERT"));
    void closeChannel(const QString &topic);
    void dropAllSockets();
    int openSockets() const { return int(_sockets.size()); }

private:
    void onConnection();
    void onMessage(QWebSocket *socket, const QString &text);
    void send(QWebSocket *socket, const QJsonArray &frame);

    QWebSocketServer _server{QStringLiteral("phoenix"), QWebSocketServer::NonSecureMode};
    QList<QWebSocket *> _sockets;
    QHash<QString, QPair<QWebSocket *, QJsonValue>> _joined; // topic -> socket, join_ref
};

} // namespace halvo::testing
