/*
 * Drives one channel through join, delivery and leave on top of RealtimeClient. subscribe marks
 * the channel wanted, then either calls rejoin at once or asks the client to connect; after
 * connecting, the client calls rejoin itself. sendJoin then sends phx_join under a fresh _joinRef.
 * The client routes each message for this topic to handle, and an accepted join reply settles
 * _joinOutcome, which wakes the waiting subscribe through joinSettled. Change pushes pass through
 * deliver to the weakly held streams, and fail, onSocketLost, unsubscribe and the destructor end
 * those streams.
 */
#include "realtime_channel.h"

#include "realtime_client.h"
#include "next_emission.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcChannel, "pemra.Halvo.HalvoMac.backend-channel")

namespace halvo::backend {
namespace {

// Compares one echoed binding with the one sent, field by field; the id the echo also carries is
// not compared.
bool sameBinding(const PostgresChangeBinding &binding, const QJsonObject &echo)
{
    // An absent filter on either side equals an empty one.
    return echo.value(QLatin1String("event")).toString() == binding.event
        && echo.value(QLatin1String("schema")).toString() == binding.schema
        && echo.value(QLatin1String("table")).toString() == binding.table
        && echo.value(QLatin1String("filter")).toString() == binding.filter;
}

} // namespace

RealtimeChannel::RealtimeChannel(RealtimeClient &client, QString topic, std::vector<PostgresChangeBinding> bindings)
    : _client(&client), _topic(std::move(topic)), _bindings(std::move(bindings))
{
}

// Sends a leave only if a join was sent or completed, then detaches so the client stops routing
// messages here. Settling a pending join emits joinSettled, which wakes a suspended subscribe;
// that subscribe then sees the channel gone and returns Cancelled.
RealtimeChannel::~RealtimeChannel()
{
    _wanted = false;
    if (_client) {
        if (_state == ChannelState::Joined || _state == ChannelState::Joining)
            _client->send({_joinRef, _client->makeRef(), _topic, QStringLiteral("phx_leave"), {}});
        _client->detach(this);
    }
    endStreams();
    if (!_joinOutcome)
        settleJoin(halvo::fail(ErrorCode::Cancelled, "The channel was destroyed"));
}

// The channel keeps only weak pointers, so a stream the caller drops simply expires. Expired
// entries are pruned on each call so the list does not keep growing.
std::shared_ptr<EventStream<PostgresChange>> RealtimeChannel::changes()
{
    auto stream = std::make_shared<EventStream<PostgresChange>>();
    std::erase_if(_streams, [](const auto &weak) { return weak.expired(); });
    _streams.push_back(stream);
    return stream;
}

void RealtimeChannel::setState(ChannelState state)
{
    // Emits stateChanged only on a real change, so setting the same state again is silent.
    if (_state == state)
        return;
    _state = state;
    emit stateChanged(state);
}

void RealtimeChannel::endStreams()
{
    for (auto &weak : _streams)
        if (auto stream = weak.lock())
            stream->end();
    // After this no stream receives changes; a caller needs a new stream from changes() to receive
    // anything after a later join.
    _streams.clear();
}

void RealtimeChannel::settleJoin(Result<void> outcome)
{
    // Only the first outcome of a join counts: every caller checks that _joinOutcome is empty
    // before calling this.
    _joinOutcome = std::move(outcome);
    emit joinSettled();
}

QCoro::Task<Result<void>> RealtimeChannel::subscribe()
{
    QPointer self(this);
    // Without a client no join can be sent, so this fails at once.
    if (!_client)
        co_return halvo::fail(ErrorCode::Unavailable, "The realtime client is gone");
    if (_state == ChannelState::Joined)
        co_return Result<void>{};
    _wanted = true;
    // Clearing the earlier outcome makes the wait below block for this join instead of returning
    // an old result.
    _joinOutcome.reset();
    setState(ChannelState::Joining);
    // When the socket is not yet connected, the client's onConnected calls rejoin for every wanted
    // channel, so no join is sent here.
    if (_client->isConnected())
        rejoin();
    else
        _client->ensureConnected();

    const quint64 attempt = _joinAttempt;
    // The timer lives in the coroutine frame and stops when the coroutine returns. If it fires
    // first, it fails the join with Timeout, but only when no outcome exists yet.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        if (!_joinOutcome)
            fail(ChannelState::Errored, Error{ErrorCode::Timeout, "Subscribing to the channel timed out"});
    });
    deadline.start(_client->options().joinTimeout);
    Q_UNUSED(attempt);
    // Each wake checks self because the destructor also emits joinSettled, and after that the
    // members must not be touched.
    while (!_joinOutcome) {
        co_await nextEmission(this, &RealtimeChannel::joinSettled);
        if (!self)
            co_return halvo::fail(ErrorCode::Cancelled, "The channel was destroyed");
    }
    co_return Result<void>(*_joinOutcome); // a copy: QCoro 0.8 moves from any lvalue of another type
}

void RealtimeChannel::rejoin()
{
    setState(ChannelState::Joining);
    // Bumping _joinAttempt makes any sendJoin still waiting for a token give up when it resumes.
    // The task runs detached with an empty continuation.
    QCoro::connect(sendJoin(++_joinAttempt), this, [] {});
}

QCoro::Task<void> RealtimeChannel::sendJoin(quint64 attempt)
{
    QPointer self(this);
    const QString token = co_await _client->accessToken();
    // A later attempt, an unsubscribe or a lost socket supersedes this one.
    if (!self || !_client || !_client->isConnected() || !_wanted || attempt != _joinAttempt)
        co_return;
    // The order of this array matters: handleJoinReply compares the server's echo with _bindings
    // index by index.
    QJsonArray changes;
    for (const auto &b : _bindings) {
        QJsonObject binding{{QStringLiteral("event"), b.event},
                            {QStringLiteral("schema"), b.schema},
                            {QStringLiteral("table"), b.table}};
        if (!b.filter.isEmpty())
            binding.insert(QStringLiteral("filter"), b.filter);
        changes.append(binding);
    }
    // Broadcast and presence are switched off and the channel is not private, so only
    // postgres_changes carries content.
    const QJsonObject config{
        {QStringLiteral("broadcast"), QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}}},
        {QStringLiteral("presence"), QJsonObject{{QStringLiteral("key"), QString()}, {QStringLiteral("enabled"), false}}},
        {QStringLiteral("postgres_changes"), changes},
        {QStringLiteral("private"), false},
    };
    // A fresh _joinRef serves as both join_ref and ref for each join. The join reply is therefore
    // recognised by its ref, and messages tagged with an older join_ref are dropped in handle.
    _joinRef = _client->makeRef();
    _client->send({_joinRef, _joinRef, _topic, QStringLiteral("phx_join"),
                   QJsonObject{{QStringLiteral("config"), config}, {QStringLiteral("access_token"), token}}});
}

QCoro::Task<void> RealtimeChannel::unsubscribe()
{
    QPointer self(this);
    // Clearing _wanted keeps the client from re-joining this channel on the next connect. A
    // still-pending subscribe is settled as Cancelled.
    _wanted = false;
    endStreams();
    if (!_joinOutcome)
        settleJoin(halvo::fail(ErrorCode::Cancelled, "The channel was unsubscribed"));
    // A leave is sent only when the socket is open and a join was in flight or completed;
    // otherwise the channel goes straight to Closed.
    if (_client && _client->isConnected()
        && (_state == ChannelState::Joined || _state == ChannelState::Joining)) {
        _leaveRef = _client->makeRef();
        _client->send({_joinRef, _leaveRef, _topic, QStringLiteral("phx_leave"), {}});
        setState(ChannelState::Leaving);
        // leaveSettled ends the wait from any of four sources: the leave reply in handle, a lost
        // socket, a server phx_close, or this deadline, which is wired to the signal itself.
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, &RealtimeChannel::leaveSettled);
        deadline.start(_client->options().joinTimeout);
        co_await nextEmission(this, &RealtimeChannel::leaveSettled);
        // If the channel was destroyed while waiting, its state must not be touched.
        if (!self)
            co_return;
    }
    _leaveRef.reset();
    setState(ChannelState::Closed);
}

void RealtimeChannel::fail(ChannelState state, Error error)
{
    // Clearing _wanted means a later reconnect will not re-join this channel.
    _wanted = false;
    setState(state);
    endStreams();
    if (!_joinOutcome)
        settleJoin(Unexpected<Error>{std::move(error)});
}

void RealtimeChannel::onSocketLost()
{
    // A lost socket also completes a leave, since no reply can arrive any more.
    if (_state == ChannelState::Leaving) {
        emit leaveSettled();
        return;
    }
    // _wanted stays set here, so once the client reconnects, onConnected re-joins the channel. A
    // subscribe still waiting keeps waiting for that join or its deadline.
    if (_state == ChannelState::Joined || _state == ChannelState::Joining)
        setState(ChannelState::Errored);
    endStreams();
}

void RealtimeChannel::handle(const PhoenixMessage &message)
{
    // Messages with a null join_ref, such as server pushes, always pass; only a join_ref that
    // differs from the current one is dropped.
    if (message.joinRef && _joinRef && *message.joinRef != *_joinRef)
        return; // a reply meant for an earlier join
    const QString &event = message.event;
    if (event == QLatin1String("phx_reply")) {
        // The join reply counts only while Joining, so a late duplicate does not re-run the
        // binding check.
        if (message.ref && message.ref == _joinRef && _state == ChannelState::Joining)
            handleJoinReply(message.payload);
        else if (message.ref && message.ref == _leaveRef)
            emit leaveSettled();
    } else if (event == QLatin1String("postgres_changes")) {
        // Changes that arrive before the join reply is accepted are dropped.
        if (_state == ChannelState::Joined)
            deliver(message.payload);
    } else if (event == QLatin1String("phx_close")) {
        qCWarning(lcChannel, "The server closed channel %s", qUtf8Printable(_topic));
        // Answers a pending leave first; fail then moves the channel to Closed, ends the streams
        // and stops any re-join.
        if (_state == ChannelState::Leaving)
            emit leaveSettled();
        fail(ChannelState::Closed, Error{ErrorCode::Unavailable, "The server closed the channel"});
    } else if (event == QLatin1String("phx_error")) {
        qCWarning(lcChannel, "Channel %s failed on the server", qUtf8Printable(_topic));
        fail(ChannelState::Errored, Error{ErrorCode::Unavailable, "channel error: transport failure"});
    } else if (event == QLatin1String("system")) {
        // System messages are only logged, and only when their status is error.
        if (message.payload.value(QLatin1String("status")).toString() == QLatin1String("error"))
            qCWarning(lcChannel, "Channel %s: %s", qUtf8Printable(_topic),
                      qUtf8Printable(message.payload.value(QLatin1String("message")).toString()));
    }
}

void RealtimeChannel::handleJoinReply(const QJsonObject &payload)
{
    const QJsonObject response = payload.value(QLatin1String("response")).toObject();
    // Any status other than ok fails the join as PermissionDenied, using the server's reason when
    // it gave one.
    if (payload.value(QLatin1String("status")).toString() != QLatin1String("ok")) {
        QString reason = response.value(QLatin1String("reason")).toString();
        if (reason.isEmpty())
            reason = QStringLiteral("The server refused to join the channel");
        qCWarning(lcChannel, "Joining %s failed: %s", qUtf8Printable(_topic), qUtf8Printable(reason));
        fail(ChannelState::Errored, Error{ErrorCode::PermissionDenied, reason.toStdString()});
        return;
    }
    // Ids from an earlier join are dropped. If the reply has no postgres_changes list, the ids
    // stay empty and deliver passes every change.
    _bindingIds.clear();
    if (response.contains(QLatin1String("postgres_changes"))) {
        const QJsonArray echoed = response.value(QLatin1String("postgres_changes")).toArray();
        bool matches = echoed.size() == qsizetype(_bindings.size());
        // The loop stops after the first mismatch. The mismatched entry's id is still pushed, but
        // it is cleared below.
        for (qsizetype i = 0; matches && i < echoed.size(); ++i) {
            matches = sameBinding(_bindings[size_t(i)], echoed.at(i).toObject());
            _bindingIds.push_back(echoed.at(i).toObject().value(QLatin1String("id")).toInteger());
        }
        if (!matches) {
            _bindingIds.clear();
            // The server has already joined, so a leave is sent before the local failure.
            if (_client)
                _client->send({_joinRef, _client->makeRef(), _topic, QStringLiteral("phx_leave"), {}});
            fail(ChannelState::Errored,
                 Error{ErrorCode::Protocol, "mismatch between server and client bindings for postgres changes"});
            return;
        }
    }
    qCInfo(lcChannel, "Joined channel %s", qUtf8Printable(_topic));
    setState(ChannelState::Joined);
    // On a re-join after a reconnect the first outcome is already set, so only the state changes.
    if (!_joinOutcome)
        settleJoin(Result<void>{});
}

void RealtimeChannel::deliver(const QJsonObject &payload)
{
    // When ids are known, a change is kept if any of its ids is one of ours. For example, payload
    // ids [3, 7] with _bindingIds [7] are delivered, while ids [3] are dropped, as is a payload
    // without ids.
    if (!_bindingIds.empty()) {
        const QJsonArray ids = payload.value(QLatin1String("ids")).toArray();
        const bool ours = std::any_of(ids.begin(), ids.end(), [this](const QJsonValue &id) {
            return std::find(_bindingIds.begin(), _bindingIds.end(), id.toInteger()) != _bindingIds.end();
        });
        if (!ours)
            return;
    }
    // Missing fields yield empty strings, objects or arrays rather than an error.
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    const PostgresChange change{
        data.value(QLatin1String("schema")).toString(),
        data.value(QLatin1String("table")).toString(),
        data.value(QLatin1String("type")).toString(),
        data.value(QLatin1String("commit_timestamp")).toString(),
        data.value(QLatin1String("record")).toObject(),
        data.value(QLatin1String("old_record")).toObject(),
        data.value(QLatin1String("errors")).toArray(),
    };
    for (auto &weak : _streams)
        if (auto stream = weak.lock())
            stream->push(change);
}

} // namespace halvo::backend
