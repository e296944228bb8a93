/*
 * Holds the single socket and routes traffic between it and the registered channels. channel() and
 * detach keep _channels in step with the live channel objects. ensureConnected opens the socket
 * only while some channel wants it, and _socketActive stays set from open until onSocketGone, so
 * each open and each loss is handled once. onConnected starts the heartbeat and re-joins wanted
 * channels, onMessage decodes each frame and hands it to channels by topic, and onSocketGone tells
 * every channel and schedules the next attempt.
 */
#include "realtime_client.h"

#include "realtime_channel.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUrlQuery>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRealtime, "pemra.Halvo.HalvoMac.backend-realtime")

namespace halvo::backend {

RealtimeClient::RealtimeClient(QUrl baseUrl, QString apiKey, AuthClient &auth, RealtimeOptions options,
                               QObject *parent)
    : QObject(parent), _baseUrl(std::move(baseUrl)), _apiKey(std::move(apiKey)), _auth(auth),
      _options(std::move(options))
{
    // An empty list is replaced with one second, so onSocketGone can always index the last delay.
    if (_options.reconnectDelays.empty())
        _options.reconnectDelays.push_back(std::chrono::seconds(1));
    _heartbeat.setInterval(_options.heartbeatInterval);
    _reconnect.setSingleShot(true);
    connect(&_heartbeat, &QTimer::timeout, this, &RealtimeClient::onHeartbeatTick);
    connect(&_reconnect, &QTimer::timeout, this, &RealtimeClient::ensureConnected);
    connect(&_socket, &QWebSocket::connected, this, &RealtimeClient::onConnected);
    connect(&_socket, &QWebSocket::disconnected, this, &RealtimeClient::onSocketGone);
    // Only an error that leaves the socket unconnected, as a failed open does, is treated as a
    // loss; onSocketGone returns early on a second report.
    connect(&_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        if (_socket.state() == QAbstractSocket::UnconnectedState)
            onSocketGone();
    });
    connect(&_socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onMessage);
    connect(&_auth, &AuthClient::stateChanged, this, &RealtimeClient::onAuthStateChanged);
}

RealtimeClient::~RealtimeClient()
{
    // Disconnecting first keeps abort from reaching onSocketGone, which would schedule a reconnect
    // on an object being destroyed. Each channel is told of the loss and loses its client pointer,
    // so it no longer sends to or detaches from this object.
    _socket.disconnect(this);
    for (RealtimeChannel *channel : std::vector(_channels)) {
        channel->onSocketLost();
        channel->_client = nullptr;
    }
    _socket.abort();
}

QUrl RealtimeClient::socketUrl() const
{
    QUrl url = _baseUrl;
    // For example, an https base with path /api/ becomes wss with path /api/realtime/v1/websocket,
    // and any other scheme becomes ws. The key is percent-encoded into the query.
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/realtime/v1/websocket"));
    url.setQuery(QStringLiteral("apikey=") + QString::fromLatin1(QUrl::toPercentEncoding(_apiKey))
                 + QStringLiteral("&vsn=2.0.0"));
    return url;
}

std::unique_ptr<RealtimeChannel> RealtimeClient::channel(const QString &name,
                                                         std::vector<PostgresChangeBinding> bindings)
{
    std::unique_ptr<RealtimeChannel> channel(
        new RealtimeChannel(*this, QStringLiteral("realtime:") + name, std::move(bindings)));
    // Only a raw pointer is kept; the channel's destructor removes it through detach.
    _channels.push_back(channel.get());
    return channel;
}

void RealtimeClient::detach(RealtimeChannel *channel)
{
    std::erase(_channels, channel);
    // When the last channel goes, a pending reconnect is cancelled and an active socket is closed.
    if (_channels.empty()) {
        _reconnect.stop();
        if (_socketActive)
            _socket.close(QWebSocketProtocol::CloseCodeNormal);
    }
}

void RealtimeClient::ensureConnected()
{
    // A reconnect that comes due after the last wanted channel was unsubscribed would only open
    // a socket that closes again as soon as that channel goes.
    const bool wanted = std::any_of(_channels.begin(), _channels.end(),
                                    [](const RealtimeChannel *channel) { return channel->_wanted; });
    // _socketActive is set before open, so a second call while connecting does nothing.
    if (_socketActive || !wanted)
        return;
    _socketActive = true;
    _socket.open(socketUrl());
}

QString RealtimeClient::makeRef()
{
    // Refs come from one counter shared by heartbeats and every channel, starting at "1".
    return QString::number(++_ref);
}

void RealtimeClient::send(const PhoenixMessage &message)
{
    // Messages sent while the socket is not open are dropped; wanted channels re-join after the
    // next connect.
    if (_open)
        _socket.sendTextMessage(QString::fromUtf8(encodePhoenix(message)));
}

QCoro::Task<QString> RealtimeClient::accessToken()
{
    QPointer self(this);
    auto session = co_await _auth.session();
    if (!self)
        co_return QString();
    // If no session can be obtained, the public key is used as the token. An empty string is
    // returned if the client was destroyed during the wait.
    co_return session ? session->accessToken : _apiKey;
}

void RealtimeClient::onConnected()
{
    _open = true;
    // A successful open resets the backoff and forgets any heartbeat pending from before.
    _reconnectAttempt = 0;
    _pendingHeartbeat.reset();
    _heartbeat.start();
    qCInfo(lcRealtime, "Realtime connected");
    emit connected();
    // A copy is iterated, so changes to _channels during the loop cannot invalidate it.
    for (RealtimeChannel *channel : std::vector(_channels))
        if (channel->_wanted)
            channel->rejoin();
}

void RealtimeClient::onSocketGone()
{
    // Both disconnected and the error handler may report the same loss; this guard handles only
    // the first report.
    if (!_socketActive)
        return;
    _socketActive = false;
    const bool wasOpen = _open;
    _open = false;
    _heartbeat.stop();
    _pendingHeartbeat.reset();
    if (wasOpen) {
        qCWarning(lcRealtime, "Realtime connection lost (%d)", int(_socket.closeCode()));
        emit disconnected();
    }
    bool wanted = false;
    // Each channel learns of the loss, and a reconnect is scheduled only if one of them is still
    // wanted.
    for (RealtimeChannel *channel : std::vector(_channels)) {
        channel->onSocketLost();
        wanted = wanted || channel->_wanted;
    }
    if (!wanted)
        return;
    const auto &delays = _options.reconnectDelays;
    // With the default delays of 1, 2, 5 and 10 seconds, attempts 0 to 3 wait those times and
    // every later attempt waits 10 seconds.
    const auto delay = delays[std::min(_reconnectAttempt, delays.size() - 1)];
    ++_reconnectAttempt;
    _reconnect.start(delay);
}

void RealtimeClient::onHeartbeatTick()
{
    // A heartbeat still unanswered at the next tick means the peer stopped replying.
    if (_pendingHeartbeat) {
        qCWarning(lcRealtime, "Realtime heartbeat timeout; reconnecting");
        _socket.close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("heartbeat timeout"));
        // A peer that stopped answering may never finish the close handshake.
        QTimer::singleShot(std::chrono::seconds(1), this, [this] {
            if (_socketActive && !_open)
                _socket.abort();
        });
        // Marking the socket not open stops further sends now. _socketActive stays set until the
        // loss reaches onSocketGone, which then schedules the reconnect.
        _open = false;
        _heartbeat.stop();
        return;
    }
    // The heartbeat goes out on topic phoenix without a join_ref, and its ref is kept to match the
    // reply.
    _pendingHeartbeat = makeRef();
    _socket.sendTextMessage(QString::fromUtf8(
        encodePhoenix({std::nullopt, _pendingHeartbeat, QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}})));
}

void RealtimeClient::onMessage(const QString &text)
{
    auto message = decodePhoenix(text.toUtf8());
    if (!message) {
        qCWarning(lcRealtime, "Ignoring a malformed realtime message: %s", message.error().detail.c_str());
        return;
    }
    // Replies on topic phoenix are heartbeat answers; one with any other ref is ignored.
    if (message->topic == QLatin1String("phoenix")) {
        if (message->event == QLatin1String("phx_reply") && message->ref == _pendingHeartbeat)
            _pendingHeartbeat.reset();
        return;
    }
    // Several channels may share a topic, and each of them receives the message.
    for (RealtimeChannel *channel : std::vector(_channels))
        if (channel->topic() == message->topic)
            channel->handle(*message);
}

void RealtimeClient::onAuthStateChanged(AuthChangeEvent event)
{
    // Only events that can change the token are handled.
    if (event != AuthChangeEvent::TokenRefreshed && event != AuthChangeEvent::SignedIn
        && event != AuthChangeEvent::SignedOut)
        return;
    const auto &session = _auth.currentSession();
    const QString token = session ? session->accessToken : _apiKey;
    // Only joined channels are told here; a join sends the token it fetched itself.
    for (RealtimeChannel *channel : _channels)
        if (channel->state() == ChannelState::Joined)
            send({channel->_joinRef, makeRef(), channel->topic(), QStringLiteral("access_token"),
                  QJsonObject{{QStringLiteral("access_token"), token}}});
}

} // namespace halvo::backend
