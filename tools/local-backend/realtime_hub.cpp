/*
 * Serves postgres_changes subscriptions over Phoenix websockets. addSocket keeps one Client per
 * socket in _clients, and receive decodes its frames and routes heartbeats, joins, leaves and
 * token updates. join resolves the caller, validates each requested binding with prepareBinding
 * and stores one Channel per topic. A channel holds a timer that closes it when the caller's token
 * expires. deliver offers each RowChange to every channel, and pushChange sends it only for
 * matching bindings that the visibility checker allows for that channel's caller.
 */
#include "realtime_hub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcRealtime, "halvo.local-backend.realtime")

namespace halvo::localbackend {

namespace {

const QString kRealtimePrefix = QStringLiteral("realtime:");
constexpr quint64 kMaxIncomingMessageBytes = 1024 * 1024;   // joins and tokens are a few kB
const QStringList kFilterOperators = {QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("lt"),
                                      QStringLiteral("lte"), QStringLiteral("gt"), QStringLiteral("gte"),
                                      QStringLiteral("in")};

// Strips the realtime: prefix for system messages, e.g. "realtime:room1" gives "room1"; other
// topics pass through unchanged.
QString channelName(const QString &topic)
{
    return topic.startsWith(kRealtimePrefix) ? topic.mid(kRealtimePrefix.size()) : topic;
}

QJsonObject parseObject(const QByteArray &json)
{
    // Empty and unparsable JSON both give an empty object.
    return json.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(json).object();
}

} // namespace

RealtimeHub::RealtimeHub(DbConnection &db, const Catalog &catalog, const CallerResolver &callers,
                         std::function<qint64()> nowSeconds, QObject *parent)
    : QObject(parent), _catalog(catalog), _callers(callers), _now(std::move(nowSeconds)), _visibility(db)
{
}

RealtimeHub::~RealtimeHub()
{
    // Disconnecting from this first keeps the disconnected handler from erasing entries from
    // _clients while this loop walks it.
    for (auto &[socket, client] : _clients) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void RealtimeHub::addSocket(QWebSocket *socket)
{
    auto client = std::make_unique<Client>();
    client->socket = socket;
    const QUrlQuery query(socket->requestUrl());
    // An unknown vsn falls back to 1.0.0 framing rather than refusing the socket.
    client->version = phoenixVersion(query.queryItemValue(QStringLiteral("vsn"))).value_or(PhoenixVersion::V1);
    client->apiKey = query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8();
    // The key from the query wins and the apikey header is only a fallback. join later uses this
    // key as the token when a join carries none.
    if (client->apiKey.isEmpty())
        client->apiKey = socket->request().rawHeader("apikey");
    // The hub becomes the socket's parent. The disconnected handler below removes the Client and
    // schedules the socket's deletion.
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &frame) { receive(socket, frame); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        _clients.erase(socket);
        socket->deleteLater();
    });
    _clients.emplace(socket, std::move(client));
}

int RealtimeHub::closeAllSockets()
{
    const int count = int(_clients.size());
    // The count is taken before aborting. The keys are copied first because abort may run the
    // disconnected handler, which erases from _clients.
    std::vector<QWebSocket *> sockets;
    for (const auto &entry : _clients)
        sockets.push_back(entry.first);
    // An abrupt end, as when the server goes away: clients see 1006 and reconnect.
    for (QWebSocket *socket : sockets)
        socket->abort();
    return count;
}

void RealtimeHub::send(Client &client, const PhoenixMessage &message)
{
    client.socket->sendTextMessage(encodePhoenix(message, client.version));
}

void RealtimeHub::reply(Client &client, const PhoenixMessage &request, const QString &status,
                        const QJsonObject &response)
{
    send(client, PhoenixMessage{request.joinRef, request.ref, request.topic, QStringLiteral("phx_reply"),
                                QJsonObject{{QStringLiteral("status"), status},
                                            {QStringLiteral("response"), response}}});
}

void RealtimeHub::receive(QWebSocket *socket, const QString &frame)
{
    // A socket that has already left _clients is ignored.
    auto it = _clients.find(socket);
    if (it == _clients.end())
        return;
    Client &client = *it->second;
    const std::optional<PhoenixMessage> message = decodePhoenix(frame, client.version);
    if (!message) {
        qCInfo(lcRealtime, "ignoring a malformed frame");
        return;
    }
    // Heartbeats are answered only while _answerHeartbeats is set; otherwise they are dropped
    // without a reply.
    if (message->topic == QStringLiteral("phoenix") && message->event == QStringLiteral("heartbeat")) {
        if (_answerHeartbeats)
            reply(client, *message, QStringLiteral("ok"), {});
        return;
    }
    // Joins are handled before the topic lookup because the channel does not exist yet.
    if (message->event == QStringLiteral("phx_join")) {
        join(client, *message);
        return;
    }
    auto channel = client.channels.find(message->topic);
    if (channel == client.channels.end()) {
        reply(client, *message, QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("unmatched topic")}});
        return;
    }
    // The leave is acknowledged; erasing the channel then also drops its expiry timer.
    if (message->event == QStringLiteral("phx_leave")) {
        reply(client, *message, QStringLiteral("ok"), {});
        client.channels.erase(channel);
    } else if (message->event == QStringLiteral("access_token")) {
        updateToken(client, channel->second, message->topic,
                    message->payload.value(QStringLiteral("access_token")).toString().toUtf8());
    }
    // Broadcast and presence are not served; their pushes get no answer.
}

QString RealtimeHub::prepareBinding(Binding &b)
{
    static const QStringList events = {QStringLiteral("*"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                       QStringLiteral("DELETE")};
    // Fields are copied out while requested stays untouched, so join can echo it as the client
    // sent it.
    b.event = b.requested.value(QStringLiteral("event")).toString();
    b.schema = b.requested.value(QStringLiteral("schema")).toString();
    b.table = b.requested.value(QStringLiteral("table")).toString();
    const QString filterText = b.requested.value(QStringLiteral("filter")).toString();
    const QString description = QStringLiteral("[event: %1, schema: %2, table: %3, filters: [%4]]")
                                    .arg(b.event, b.schema, b.table, filterText);
    const QString refusal = QStringLiteral("Unable to subscribe to changes with given parameters. Please check "
                                           "Realtime is enabled for the given connect parameters: ") + description;
    // The event is matched case-insensitively, e.g. "insert" is accepted and stored as INSERT.
    if (!events.contains(b.event.toUpper()))
        return refusal;
    b.event = b.event.toUpper();
    const TableInfo *table = _catalog.table(b.schema, b.table);
    // Unknown tables and tables not published for realtime get the same generic refusal.
    if (!table || !table->isPublished)
        return refusal;
    if (!filterText.isEmpty()) {
        // The filter is split at the first '='. eq > 0 requires a column name, e.g. "id=eq.5"
        // passes "id" and "eq.5" to parseFilter. A leading or missing '=' is refused.
        const qsizetype eq = filterText.indexOf(QLatin1Char('='));
        auto filter = eq > 0 ? parseFilter(filterText.left(eq), filterText.mid(eq + 1))
                             : Result<RestFilter>(fail(ErrorCode::InvalidInput));
        // Negated filters, operators outside kFilterOperators and columns the table lacks are all
        // refused.
        if (!filter || filter->negated || !kFilterOperators.contains(filter->op) || !table->column(filter->column))
            return refusal;
        b.filter = *filter;
        if (auto r = _visibility.validate(b.schema, b.table, b.filter); !r)
            return refusal + QStringLiteral(": ") + QString::fromStdString(r.error().detail);
    }
    // Only a binding that passed every check becomes active. pushChange skips inactive ones, but
    // join still echoes them with their id.
    b.active = true;
    return {};
}

void RealtimeHub::join(Client &client, const PhoenixMessage &message)
{
    QByteArray token = message.payload.value(QStringLiteral("access_token")).toString().toUtf8();
    // With no token in the join, the socket's apikey acts as the credential.
    if (token.isEmpty())
        token = client.apiKey;
    CallerRefusal refusal;
    std::optional<Caller> caller = _callers.resolve(token, _now(), &refusal);
    if (!caller) {
        // The resolver's PGRST303 is reported as an expired token; other refusals carry the
        // resolver's message.
        reply(client, message, QStringLiteral("error"),
              {{QStringLiteral("reason"), refusal.code == QStringLiteral("PGRST303")
                                              ? QStringLiteral("Token has expired")
                                              : QStringLiteral("Invalid token: ") + refusal.message}});
        return;
    }
    Channel channel;
    // A join without a join_ref uses its ref instead, which phx_close later sends back.
    channel.joinRef = message.joinRef.isNull() ? message.ref : message.joinRef;
    channel.caller = *caller;
    QJsonArray echoed;
    QStringList problems;
    const QJsonArray requested = message.payload.value(QStringLiteral("config")).toObject()
                                     .value(QStringLiteral("postgres_changes")).toArray();
    for (const QJsonValue &value : requested) {
        Binding b;
        b.requested = value.toObject();
        // Ids come from one hub-wide counter, so they keep increasing across joins and clients.
        b.id = _nextBindingId++;
        const QString problem = prepareBinding(b);
        if (!problem.isEmpty())
            problems.append(problem);
        QJsonObject echo = b.requested;
        echo.insert(QStringLiteral("id"), b.id);
        echoed.append(echo);
        channel.bindings.append(std::move(b));
    }
    const QString topic = message.topic;
    client.channels.erase(topic);   // a re-join replaces the old channel
    // emplace would keep an existing entry, hence the erase above. That erase also destroys the
    // old channel's expiry timer.
    auto &stored = client.channels.emplace(topic, std::move(channel)).first->second;
    // The ok reply comes before the system message, so the client has its binding ids before it
    // learns whether they subscribed.
    reply(client, message, QStringLiteral("ok"), {{QStringLiteral("postgres_changes"), echoed}});
    armExpiry(client, stored, topic);
    // The system message is sent only when postgres_changes were requested. A single refusal makes
    // the status error, and all refusals are joined with "; ".
    if (!requested.isEmpty()) {
        send(client, PhoenixMessage{QJsonValue(), QJsonValue(), topic, QStringLiteral("system"),
                                    QJsonObject{{QStringLiteral("channel"), channelName(topic)},
                                                {QStringLiteral("extension"), QStringLiteral("postgres_changes")},
                                                {QStringLiteral("message"), problems.isEmpty()
                                                     ? QStringLiteral("Subscribed to PostgreSQL")
                                                     : problems.join(QStringLiteral("; "))},
                                                {QStringLiteral("status"), problems.isEmpty()
                                                     ? QStringLiteral("ok") : QStringLiteral("error")}}});
    }
}

void RealtimeHub::updateToken(Client &client, Channel &channel, const QString &topic, const QByteArray &token)
{
    CallerRefusal refusal;
    std::optional<Caller> caller = _callers.resolve(token, _now(), &refusal);
    if (!caller) {
        // A refused token ends the channel, whereas a refused join only gets an error reply.
        closeChannel(client, topic, refusal.code == QStringLiteral("PGRST303")
                                        ? QStringLiteral("Token has expired 0 seconds ago")
                                        : QStringLiteral("Invalid token: ") + refusal.message);
        return;
    }
    channel.caller = *caller;
    // Re-arming with the new caller replaces the old timer.
    armExpiry(client, channel, topic);
}

void RealtimeHub::armExpiry(Client &client, Channel &channel, const QString &topic)
{
    // Dropping the old timer cancels it, so only the latest token's expiry can close the channel.
    channel.expiry.reset();
    // A caller with no positive expiresAt gets no timer.
    if (channel.caller.expiresAt <= 0)
        return;
    // E.g. expiresAt 3600 s after now gives 3,600,000 ms. An expiry already in the past gives 0,
    // so the timer fires on the next event-loop pass.
    const qint64 remainingMs = qMax<qint64>(0, (channel.caller.expiresAt - _now()) * 1000);
    channel.expiry = std::make_unique<QTimer>();
    channel.expiry->setSingleShot(true);
    QWebSocket *socket = client.socket;
    // Captures the socket pointer and the topic by value and looks the client up again, because
    // the client may have disconnected by then.
    connect(channel.expiry.get(), &QTimer::timeout, this, [this, socket, topic] {
        auto it = _clients.find(socket);
        if (it != _clients.end())
            closeChannel(*it->second, topic, QStringLiteral("Token has expired 0 seconds ago"));
    });
    // QTimer takes an int interval, so longer waits are capped at INT_MAX ms, about 24.8 days.
    channel.expiry->start(std::chrono::milliseconds(qMin<qint64>(remainingMs, std::numeric_limits<int>::max())));
}

void RealtimeHub::closeChannel(Client &client, const QString &topic, const QString &reason)
{
    auto it = client.channels.find(topic);
    if (it == client.channels.end())
        return;
    // Copied because the erase below destroys the channel.
    const QJsonValue joinRef = it->second.joinRef;
    send(client, PhoenixMessage{QJsonValue(), QJsonValue(), topic, QStringLiteral("system"),
                                QJsonObject{{QStringLiteral("channel"), channelName(topic)},
                                            {QStringLiteral("extension"), QStringLiteral("system")},
                                            {QStringLiteral("message"), reason},
                                            {QStringLiteral("status"), QStringLiteral("error")}}});
    send(client, PhoenixMessage{joinRef, QJsonValue(), topic, QStringLiteral("phx_close"), {}});
    client.channels.erase(it);
}

void RealtimeHub::deliver(const RowChange &change)
{
    // Changes to tables the catalog does not know are dropped.
    const TableInfo *table = _catalog.table(change.schema, change.table);
    if (!table)
        return;
    // Works on a snapshot of the sockets and looks each one up again, so a client removed while
    // sending does not break the loop.
    std::vector<QWebSocket *> sockets;
    for (const auto &entry : _clients)
        sockets.push_back(entry.first);
    for (QWebSocket *socket : sockets) {
        auto it = _clients.find(socket);
        if (it == _clients.end())
            continue;
        for (auto &[topic, channel] : it->second->channels)
            pushChange(*it->second, topic, channel, change, *table);
    }
}

void RealtimeHub::pushChange(Client &client, const QString &topic, Channel &channel, const RowChange &change,
                             const TableInfo &table)
{
    QList<qint64> candidates;
    QList<RowFilter> filters;
    // Keeps bindings on this table whose event is * or the change type. For example, bindings 4
    // (*) and 5 (DELETE) give only candidate 4 for an INSERT.
    for (const Binding &b : channel.bindings) {
        if (b.active && b.schema == change.schema && b.table == change.table
            && (b.event == QStringLiteral("*") || b.event == change.type)) {
            candidates.append(b.id);
            filters.append(b.filter);
        }
    }
    if (candidates.isEmpty())
        return;
    // Checks all candidate filters in one call for the channel's caller; the result is indexed
    // like candidates.
    auto visible = _visibility.check(change, channel.caller, filters);
    if (!visible) {
        qCWarning(lcRealtime, "cannot check a change for %s: %s", qPrintable(topic), visible.error().detail.c_str());
        return;
    }
    QJsonArray ids;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (visible->value(i))
            ids.append(candidates[i]);
    }
    // Nothing is sent when the caller may see none of the matching bindings.
    if (ids.isEmpty())
        return;
    QJsonArray columns;
    // Column names and types come from the catalog, not from the changed row.
    for (const ColumnInfo &c : table.columns)
        columns.append(QJsonObject{{QStringLiteral("name"), c.name}, {QStringLiteral("type"), c.type}});
    QJsonObject data{{QStringLiteral("schema"), change.schema},
                     {QStringLiteral("table"), change.table},
                     {QStringLiteral("commit_timestamp"), change.commitTimestamp},
                     {QStringLiteral("type"), change.type},
                     {QStringLiteral("columns"), columns},
                     {QStringLiteral("errors"), QJsonValue()}};
    // record is sent for INSERT and UPDATE, old_record for UPDATE and DELETE.
    if (change.type != QStringLiteral("DELETE"))
        data.insert(QStringLiteral("record"), parseObject(change.recordJson));
    if (change.type != QStringLiteral("INSERT")) {
        // Like the hosted service under row-level security: the old row's key only.
        const QJsonObject old = parseObject(change.oldRecordJson);
        QJsonObject keys;
        for (const QString &k : table.primaryKey)
            keys.insert(k, old.value(k));
        data.insert(QStringLiteral("old_record"), keys);
    }
    send(client, PhoenixMessage{QJsonValue(), QJsonValue(), topic, QStringLiteral("postgres_changes"),
                                QJsonObject{{QStringLiteral("ids"), ids}, {QStringLiteral("data"), data}}});
}

} // namespace halvo::localbackend
