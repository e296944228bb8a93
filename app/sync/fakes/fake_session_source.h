#pragma once
// In-memory session source for tests: answers fetches with `rows` (at once, or when released),
// hands out channels the test drives, and keeps a log of fetches and channel calls.

#include "app/sync/session_source.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace halvo::sync {

class FakeChangeChannel final : public QObject, public ChangeChannel {
    Q_OBJECT
public:
    FakeChangeChannel(QString name, ChangeBinding binding, Result<void> subscribeResult, QStringList &log);

    const QString &name() const { return _name; }
    const ChangeBinding &binding() const { return _binding; }
    bool isSubscribed() const { return _subscribed; }
    bool isUnsubscribed() const { return _unsubscribed; }

    // The backend reports a change of one of the user's rows.
    void pushChange();
    // The backend or the connection closed the channel.
    void end();

    // ChangeChannel
    QCoro::Task<Result<void>> subscribe() override;
    QCoro::Task<bool> nextChange() override;
    void close() override { end(); }
    QCoro::Task<void> unsubscribe() override;

private:
    void wakeWaiter();

    QString _name;
    ChangeBinding _binding;
    Result<void> _subscribeResult;
    QStringList &_log;
    // One gate per wait, opened at most once: a signal emitted twice before its queued
    // resumption runs would resume the waiting frame twice.
    std::shared_ptr<QObject> _waiter;
    int _pending = 0;
    bool _ended = false;
    bool _subscribed = false;
    bool _unsubscribed = false;
};

class FakeSessionSource final : public SessionSource {
public:
    // The answer of fetches, read when a fetch completes.
    Result<std::vector<ActiveSessionRow>> rows = std::vector<ActiveSessionRow>{};
    Result<void> subscribeResult;
    // While true, fetches wait until releaseFetch().
    bool holdFetches = false;

    // "fetch <USER-ID>", "open <name>", "subscribe <name>", "unsubscribe <name>", in call order.
    QStringList log;
    std::vector<QUuid> fetchedUsers;

    int fetchCount() const { return static_cast<int>(fetchedUsers.size()); }
    int pendingFetches() const { return static_cast<int>(_held.size()); }
    // Completes the oldest held fetch; it resumes on the next turn of the event loop.
    void releaseFetch();
    // Completes the most recent held fetch, as a later request that overtakes earlier ones.
    void releaseNewestFetch();
    void releaseAllFetches();

    // Every channel opened so far, in order; null once its owner has dropped it.
    const std::vector<QPointer<FakeChangeChannel>> &channels() const { return _channels; }
    FakeChangeChannel *latestChannel() const { return _channels.empty() ? nullptr : _channels.back().data(); }

    // SessionSource
    QCoro::Task<Result<std::vector<ActiveSessionRow>>> fetchActiveSessions(QUuid userId) override;
    std::unique_ptr<ChangeChannel> openChannel(const QString &name, const ChangeBinding &binding) override;

private:
    std::deque<std::shared_ptr<QObject>> _held;
    std::vector<QPointer<FakeChangeChannel>> _channels;
};

} // namespace halvo::sync
