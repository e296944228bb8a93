#pragma once
// The one realtime WebSocket of the backend client (Phoenix protocol, vsn 2.0.0). It connects
// while at least one channel exists, sends a heartbeat every interval, closes and reconnects with
// backoff when a heartbeat goes unanswered or the socket drops, re-joins wanted channels with a
// fresh token, and pushes every new access token to joined channels. Owned by BackendClient;
// main thread.

#include "auth_client.h"
#include "phoenix_message.h"
#include "realtime_types.h"

#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <optional>
#include <vector>

namespace halvo::backend {

class RealtimeChannel;

class RealtimeClient : public QObject {
    Q_OBJECT
public:
    RealtimeClient(QUrl baseUrl, QString apiKey, AuthClient &auth, RealtimeOptions options = {},
                   QObject *parent = nullptr);
    ~RealtimeClient() override;

    // A channel "realtime:<name>" with these change bindings; it joins when subscribed. The
    // caller owns it; destroying it leaves the channel.
    std::unique_ptr<RealtimeChannel> channel(const QString &name, std::vector<PostgresChangeBinding> bindings);

    bool isConnected() const { return _open; }
    QUrl socketUrl() const;
    const RealtimeOptions &options() const { return _options; }

signals:
    void connected();
    void disconnected();

private:
    friend class RealtimeChannel;
    void detach(RealtimeChannel *channel);
    void ensureConnected();
    void send(const PhoenixMessage &message);
    QString makeRef();
    QCoro::Task<QString> accessToken();

    void onConnected();
    void onSocketGone();
    void onMessage(const QString &text);
    void onHeartbeatTick();
    void onAuthStateChanged(AuthChangeEvent event);

    QUrl _baseUrl;
    QString _apiKey;
    AuthClient &_auth;
    RealtimeOptions _options;
    QWebSocket _socket;
    QTimer _heartbeat;
    QTimer _reconnect;
    std::optional<QString> _pendingHeartbeat;
    quint64 _ref = 0;
    size_t _reconnectAttempt = 0;
    bool _socketActive = false; // open() called and the loss not yet handled
    bool _open = false;
    std::vector<RealtimeChannel *> _channels;
};

} // namespace halvo::backend
