#pragma once
// The realtime service (/realtime/v1/websocket): Phoenix channels over WebSockets, protocol
// 1.0.0 or 2.0.0 per socket. Joins with postgres_changes bindings, heartbeats, token
// updates and leaves; pushes row changes to the channels whose bindings match and whose
// caller may read the row; closes a channel when its token expires. Main thread.

#include "caller.h"
#include "catalog.h"
#include "change_feed.h"
#include "change_visibility.h"
#include "phoenix_codec.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class QWebSocket;

namespace halvo::localbackend {

class RealtimeHub final : public QObject {
    Q_OBJECT
public:
    RealtimeHub(DbConnection &db, const Catalog &catalog, const CallerResolver &callers,
                std::function<qint64()> nowSeconds, QObject *parent = nullptr);
    ~RealtimeHub() override;

    // Takes the socket over; its request URL carries vsn and apikey (checked at the upgrade).
    void addSocket(QWebSocket *socket);
    void deliver(const RowChange &change);

    // Test controls.
    int closeAllSockets();
    void setAnswerHeartbeats(bool answer) { _answerHeartbeats = answer; }

private:
    struct Binding {
        QJsonObject requested;   // as the client sent it, echoed with its id
        QString event;
        QString schema;
        QString table;
        RowFilter filter;
        qint64 id = 0;
        bool active = false;
    };
    struct Channel {
        QJsonValue joinRef;
        Caller caller;
        QList<Binding> bindings;
        std::unique_ptr<QTimer> expiry;
    };
    struct Client {
        QWebSocket *socket = nullptr;
        PhoenixVersion version = PhoenixVersion::V1;
        QByteArray apiKey;
        std::map<QString, Channel> channels;   // by topic
    };

    void receive(QWebSocket *socket, const QString &frame);
    void join(Client &client, const PhoenixMessage &message);
    void updateToken(Client &client, Channel &channel, const QString &topic, const QByteArray &token);
    void armExpiry(Client &client, Channel &channel, const QString &topic);
    void closeChannel(Client &client, const QString &topic, const QString &reason);
    // Validates one requested binding; returns an error text when it cannot be served.
    QString prepareBinding(Binding &binding);
    void send(Client &client, const PhoenixMessage &message);
    void reply(Client &client, const PhoenixMessage &request, const QString &status, const QJsonObject &response);
    void pushChange(Client &client, const QString &topic, Channel &channel, const RowChange &change,
                    const TableInfo &table);

    const Catalog &_catalog;
    const CallerResolver &_callers;
    std::function<qint64()> _now;
    ChangeVisibility _visibility;
    std::map<QWebSocket *, std::unique_ptr<Client>> _clients;
    qint64 _nextBindingId = 30000000;
    bool _answerHeartbeats = true;
};

} // namespace halvo::localbackend
