/*
 * Test doubles for the session source and its channels. Each wait suspends on a one-shot Gate.
 * pushChange, end and the release calls open that gate by emitting its signal, and the awaiting
 * coroutine then resumes. Fetches, channel openings, subscribes and unsubscribes are appended to
 * the shared log.
 */
#include "app/sync/fakes/fake_session_source.h"

#include "app/account/backend/user_id_text.h"

#include <QTimer>

namespace halvo::sync {
namespace {
class Gate final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};
} // namespace

FakeChangeChannel::FakeChangeChannel(QString name, ChangeBinding binding, Result<void> subscribeResult,
                                     QStringList &log)
    : _name(std::move(name)), _binding(std::move(binding)), _subscribeResult(std::move(subscribeResult)), _log(log)
{
}

void FakeChangeChannel::pushChange()
{
    if (_ended)
        return;
    ++_pending;
    wakeWaiter();
}

void FakeChangeChannel::wakeWaiter()
{
    // std::exchange clears the waiter before emitting, so each gate opens at most once, even if
    // another push comes before the waiter resumes.
    if (auto waiter = std::exchange(_waiter, nullptr))
        Q_EMIT static_cast<Gate *>(waiter.get())->opened();
}

void FakeChangeChannel::end()
{
    _ended = true;
    wakeWaiter();
}

QCoro::Task<Result<void>> FakeChangeChannel::subscribe()
{
    _log << QStringLiteral("subscribe ") + _name;
    _subscribed = true;
    co_return _subscribeResult;
}

QCoro::Task<bool> FakeChangeChannel::nextChange()
{
    // Loops until there is a change or an end. Pending changes are handed out before the end is
    // reported, so changes pushed before end() are still taken.
    while (_pending == 0 && !_ended) {
        auto gate = std::make_shared<Gate>();
        _waiter = gate;
        co_await qCoro(gate.get(), &Gate::opened);
    }
    if (_pending > 0) {
        --_pending;
        co_return true;
    }
    co_return false;
}

QCoro::Task<void> FakeChangeChannel::unsubscribe()
{
    _log << QStringLiteral("unsubscribe ") + _name;
    _unsubscribed = true;
    _ended = true;
    co_return;
}

QCoro::Task<Result<std::vector<ActiveSessionRow>>> FakeSessionSource::fetchActiveSessions(QUuid userId)
{
    log << QStringLiteral("fetch ") + backend::userIdText(userId);
    fetchedUsers.push_back(userId);
    // Held gates queue in call order. rows is read only after the wait, so a test can change it
    // while a fetch is held.
    if (holdFetches) {
        auto gate = std::make_shared<Gate>();
        _held.push_back(gate);
        co_await qCoro(gate.get(), &Gate::opened);
    }
    Result<std::vector<ActiveSessionRow>> answer = rows;
    co_return answer;
}

void FakeSessionSource::releaseFetch()
{
    if (_held.empty())
        return;
    auto gate = std::static_pointer_cast<Gate>(_held.front());
    _held.pop_front();
    Q_EMIT gate->opened();
}

void FakeSessionSource::releaseNewestFetch()
{
    if (_held.empty())
        return;
    auto gate = std::static_pointer_cast<Gate>(_held.back());
    _held.pop_back();
    Q_EMIT gate->opened();
}

void FakeSessionSource::releaseAllFetches()
{
    while (!_held.empty())
        releaseFetch();
}

std::unique_ptr<ChangeChannel> FakeSessionSource::openChannel(const QString &name, const ChangeBinding &binding)
{
    log << QStringLiteral("open ") + name;
    auto channel = std::make_unique<FakeChangeChannel>(name, binding, subscribeResult, log);
    // A QPointer, so the entry turns null once the owner deletes the channel.
    _channels.emplace_back(channel.get());
    return channel;
}

} // namespace halvo::sync

#include "fake_session_source.moc"
