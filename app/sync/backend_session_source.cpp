/*
 * Adapts the REST and realtime clients to the SessionSource interface. Fetches go to
 * fetchActiveSessions. openChannel makes a realtime channel with one postgres_changes binding,
 * takes its change stream up front, and wraps both in a RealtimeChangeChannel owned by the caller.
 */
#include "app/sync/backend_session_source.h"

#include "app/sync/active_sessions_query.h"

#include "app/account/backend/realtime_channel.h"

namespace halvo::sync {
namespace {

class RealtimeChangeChannel final : public ChangeChannel {
public:
    RealtimeChangeChannel(std::unique_ptr<backend::RealtimeChannel> channel,
                          std::shared_ptr<backend::EventStream<backend::PostgresChange>> changes)
        : _channel(std::move(channel)), _changes(std::move(changes))
    {
    }

    QCoro::Task<Result<void>> subscribe() override { return _channel->subscribe(); }

    // Only whether a change arrived counts; an empty result means the stream has ended.
    QCoro::Task<bool> nextChange() override
    {
        // The stream is held by this object, which the awaiting task owns for the whole wait.
        auto change = co_await _changes->next();
        co_return change.has_value();
    }

    // Ending the stream is what wakes a pending nextChange(); the channel itself is left to
    // unsubscribe().
    void close() override { _changes->end(); }

    QCoro::Task<void> unsubscribe() override { return _channel->unsubscribe(); }

private:
    std::unique_ptr<backend::RealtimeChannel> _channel;
    std::shared_ptr<backend::EventStream<backend::PostgresChange>> _changes;
};

} // namespace

QCoro::Task<Result<std::vector<ActiveSessionRow>>> BackendSessionSource::fetchActiveSessions(QUuid userId)
{
    return sync::fetchActiveSessions(_rest, userId);
}

std::unique_ptr<ChangeChannel> BackendSessionSource::openChannel(const QString &name, const ChangeBinding &binding)
{
    auto channel = _realtime.channel(
        name, {backend::PostgresChangeBinding{binding.event, binding.schema, binding.table, binding.filter}});
    auto changes = channel->changes();
    return std::make_unique<RealtimeChangeChannel>(std::move(channel), std::move(changes));
}

} // namespace halvo::sync
