#pragma once
// One realtime channel with postgres_changes bindings. Created by RealtimeClient, owned by the
// caller; main thread. Each stream from changes() ends when the channel can no longer deliver:
// the server closed or errored it, the socket was lost, or it was unsubscribed or destroyed.
// After a lost socket a still-wanted channel re-joins by itself once the socket is back.

#include "event_stream.h"
#include "phoenix_message.h"
#include "realtime_types.h"

#include "common/result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace halvo::backend {

class RealtimeClient;

enum class ChannelState { Closed, Joining, Joined, Errored, Leaving };

class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    ~RealtimeChannel() override;

    const QString &topic() const { return _topic; }
    ChannelState state() const { return _state; }

    std::shared_ptr<EventStream<PostgresChange>> changes();
    // Joins the channel; fails on an error reply, a mismatch of the echoed bindings, or no reply
    // within the join timeout.
    QCoro::Task<Result<void>> subscribe();
    QCoro::Task<void> unsubscribe();

signals:
    void stateChanged(halvo::backend::ChannelState state);
    void joinSettled();
    void leaveSettled();

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient &client, QString topic, std::vector<PostgresChangeBinding> bindings);

    void rejoin();
    QCoro::Task<void> sendJoin(quint64 attempt);
    void handle(const PhoenixMessage &message);
    void handleJoinReply(const QJsonObject &payload);
    void deliver(const QJsonObject &payload);
    void onSocketLost();
    void fail(ChannelState state, Error error);
    void settleJoin(Result<void> outcome);
    void endStreams();
    void setState(ChannelState state);

    QPointer<RealtimeClient> _client;
    QString _topic;
    std::vector<PostgresChangeBinding> _bindings;
    std::vector<qint64> _bindingIds;
    ChannelState _state = ChannelState::Closed;
    bool _wanted = false;
    quint64 _joinAttempt = 0;
    std::optional<QString> _joinRef;
    std::optional<QString> _leaveRef;
    std::optional<Result<void>> _joinOutcome;
    std::vector<std::weak_ptr<EventStream<PostgresChange>>> _streams;
};

} // namespace halvo::backend
