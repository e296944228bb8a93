/*
 * Runs a WebSocket server on a localhost port that speaks Phoenix frames, which are five-element
 * JSON arrays [join_ref, ref, topic, event, payload]. Each connection is counted, its request URL
 * stored and its socket tracked. Each text frame is recorded and answered: a heartbeat gets an ok
 * reply, a join gets joinReply or an echo of its postgres_changes bindings with ids, and a leave
 * gets an ok reply. Successful joins go into _joined, which pushChange and closeChannel use to
 * find the socket. A disconnect removes the socket and all of its joins.
 */
#include "loopback_phoenix_server.h"

#include <QJsonDocument>

namespace halvo::testing {

LoopbackPhoenixServer::LoopbackPhoenixServer()
{
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QWebSocketServer::newConnection, this, &LoopbackPhoenixServer::onConnection);
}

LoopbackPhoenixServer::~LoopbackPhoenixServer()
{
    // Cutting the socket's connections to this server first keeps the disconnected handler from
    // editing _sockets or scheduling deleteLater while this loop aborts and deletes.
    for (QWebSocket *socket : _sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

QUrl LoopbackPhoenixServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()));
}

QList<ReceivedFrame> LoopbackPhoenixServer::framesWithEvent(const QString &event) const
{
    QList<ReceivedFrame> out;
    for (const auto &f : frames)
        if (f.event == event)
            out.append(f);
    return out;
}

void LoopbackPhoenixServer::onConnection()
{
    while (QWebSocket *socket = _server.nextPendingConnection()) {
        ++connections;
        requestUrls.append(socket->requestUrl());
        _sockets.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onMessage(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            _sockets.removeAll(socket);
            for (auto it = _joined.begin(); it != _joined.end();)
                it = it.value().first == socket ? _joined.erase(it) : std::next(it);
            socket->deleteLater();
        });
    }
}

void LoopbackPhoenixServer::send(QWebSocket *socket, const QJsonArray &frame)
{
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void LoopbackPhoenixServer::onMessage(QWebSocket *socket, const QString &text)
{
    const QJsonArray a = QJsonDocument::fromJson(text.toUtf8()).array();
    // Text that is not a JSON array gives an empty array; the frame then has undefined refs and
    // empty topic and event, so it is only recorded.
    ReceivedFrame f{a.at(0), a.at(1), a.at(2).toString(), a.at(3).toString(), a.at(4).toObject()};
    frames.append(f);
    if (f.event == QLatin1String("heartbeat")) {
        if (!muteHeartbeats)
            send(socket, {QJsonValue(), f.ref, f.topic, QStringLiteral("phx_reply"),
                          QJsonObject{{"status", "ok"}, {"response", QJsonObject{}}}});
    } else if (f.event == QLatin1String("phx_join") && answerJoins) {
        QJsonObject reply;
        if (joinReply) {
            reply = *joinReply;
        } else {
            QJsonArray echoed;
            // Ids start at 1001: two bindings are echoed with ids 1001 and 1002, each still
            // holding its original fields.
            qint64 id = 1000;
            for (const QJsonValue &binding : f.payload["config"].toObject()["postgres_changes"].toArray()) {
                QJsonObject b = binding.toObject();
                b.insert("id", ++id);
                echoed.append(b);
            }
            reply = QJsonObject{{"status", "ok"}, {"response", QJsonObject{{"postgres_changes", echoed}}}};
        }
        send(socket, {f.joinRef, f.ref, f.topic, QStringLiteral("phx_reply"), reply});
        // Only an "ok" reply registers the join. An error reply set through joinReply leaves the
        // topic unjoined, so pushChange and closeChannel do nothing for it.
        if (reply["status"].toString() == QLatin1String("ok"))
            _joined.insert(f.topic, {socket, f.joinRef});
    } else if (f.event == QLatin1String("phx_leave")) {
        // The topic is removed whichever socket joined it.
        _joined.remove(f.topic);
        send(socket, {f.joinRef, f.ref, f.topic, QStringLiteral("phx_reply"),
                      QJsonObject{{"status", "ok"}, {"response", QJsonObject{}}}});
    }
}

void LoopbackPhoenixServer::pushChange(const QString &topic, const QJsonArray &ids, const QJsonObject &record,
                                       const QString &type)
{
    const auto joined = _joined.value(topic);
    // An unjoined topic yields a default pair with a null socket, so nothing is sent.
    if (!joined.first)
        return;
    const QJsonObject data{{"schema", "public"}, {"table", "block_sessions"}, {"type", type},
                           {"commit_timestamp", "2024-06-01T09:00:00.123Z"}, {"record", record},
                           {"old_record", QJsonObject{}}, {"errors", QJsonValue()}};
    // Server-initiated pushes carry null join_ref and ref.
    send(joined.first, {QJsonValue(), QJsonValue(), topic, QStringLiteral("postgres_changes"),
                        QJsonObject{{"ids", ids}, {"data", data}}});
}

void LoopbackPhoenixServer::closeChannel(const QString &topic)
{
    // take() removes the join, so later pushChange calls for this topic send nothing.
    const auto joined = _joined.take(topic);
    if (joined.first)
        send(joined.first, {joined.second, QJsonValue(), topic, QStringLiteral("phx_close"), QJsonObject{}});
}

void LoopbackPhoenixServer::dropAllSockets()
{
    // Iterates a copy because abort can run the disconnected handler, which removes the socket
    // from _sockets.
    for (QWebSocket *socket : QList(_sockets))
        socket->abort();
}

} // namespace halvo::testing
