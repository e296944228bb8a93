#pragma once
// Keeps the blocking state in step with the signed-in user's active sessions and acts on every
// result: publishes it, hands it to the filter, announces blocking switching on and off. Fetches
// on a change event of the user's realtime channel, every poll interval, and on wake.
// One per process; main thread only. The services must outlive the manager.

#include "app/sync/blocking_sink.h"
#include "app/sync/blocking_state.h"
#include "app/sync/cancel_token.h"
#include "app/sync/last_blocking_state.h"
#include "app/sync/session_source.h"
#include "app/sync/user_notifier.h"
#include "app/sync/wake_source.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace halvo::sync {

class SessionSyncManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBlocking READ isBlocking NOTIFY isBlockingChanged)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY activeCountChanged)
    // Invalid when absent.
    Q_PROPERTY(QDateTime activeSince READ activeSinceOrInvalid NOTIFY activeSinceChanged)
    // Null when absent.
    Q_PROPERTY(QString focusName READ focusNameOrNull NOTIFY focusNameChanged)
    Q_PROPERTY(QStringList blockedDomains READ blockedDomains NOTIFY blockedDomainsChanged)
public:
    struct Services {
        SessionSource &client;
        BlockingSink &filter;
        UserNotifier &notifications;
        WakeSource &wake;
    };

    struct Options {
        std::chrono::milliseconds pollInterval{std::chrono::seconds(10)};
        std::chrono::milliseconds resubscribeDelay{std::chrono::seconds(2)};
        // Where the last fetched state is kept for a start without the backend; none: nowhere.
        LastBlockingState *lastState = nullptr;
    };

    SessionSyncManager(Services services, Options options, QObject *parent = nullptr);
    explicit SessionSyncManager(Services services, QObject *parent = nullptr)
        : SessionSyncManager(services, Options{}, parent)
    {
    }
    ~SessionSyncManager() override;

    bool isBlocking() const { return _isBlocking; }
    int activeCount() const { return _activeCount; }
    const std::optional<QDateTime> &activeSince() const { return _activeSince; }
    const std::optional<QString> &focusName() const { return _focusName; }
    const QStringList &blockedDomains() const { return _blockedDomains; }
    const std::optional<QUuid> &userId() const { return _userId; }

    // Follows this user: fetches at once, then on changes, polls and wakes. Calling it again
    // replaces both loops. Until a fetch succeeds, a failed one applies the state last fetched
    // for this user (kept across restarts), so blocking goes on while the backend is away.
    void start(const QUuid &userId);
    // Stops following, switches the filter off, resets the published state and, when it was
    // blocking, tells the user as at a session's end. Fetches still under way are not
    // cancelled, but their results are dropped.
    void stop();

    // One fetch, derivation and publication. Its result is dropped when a fetch issued after it
    // has already been applied.
    QCoro::Task<void> refresh();

    static const QString &startedTitle();
    static const QString &startedBody();
    static const QString &endedTitle();
    static const QString &endedBody();

Q_SIGNALS:
    void isBlockingChanged();
    void activeCountChanged();
    void activeSinceChanged();
    void focusNameChanged();
    void blockedDomainsChanged();
    // Posted right after every change of isBlocking, before the user is notified; the
    // composition root forwards it to the process-wide notifier (a direct, synchronous hop).
    void halvoBlockingChanged(bool active);

private:
    void startRealtime(const QUuid &userId);
    void startPolling();
    void handleWake();
    void cancelLoops();
    void apply(const BlockingState &state);
    void applyLastKnown();
    void setIsBlocking(bool value);
    void setActiveCount(int value);
    void setActiveSince(std::optional<QDateTime> value);
    void setFocusName(std::optional<QString> value);
    void setBlockedDomains(QStringList value);
    void notifyUser(const QString &title, const QString &body);
    QDateTime activeSinceOrInvalid() const { return _activeSince.value_or(QDateTime()); }
    QString focusNameOrNull() const { return _focusName.value_or(QString()); }

    QCoro::Task<void> runRealtime(QUuid userId, std::shared_ptr<CancelToken> token);
    QCoro::Task<void> runPolling(std::shared_ptr<CancelToken> token);

    bool _isBlocking = false;
    int _activeCount = 0;
    std::optional<QDateTime> _activeSince;
    std::optional<QString> _focusName;
    QStringList _blockedDomains;
    SessionSource &client;
    std::optional<QUuid> _userId;
    std::shared_ptr<CancelToken> realtimeTask;
    std::shared_ptr<CancelToken> pollTask;
    QMetaObject::Connection wakeObserver;

    Services _services;
    Options _options;
    // Bumped by start and stop: a fetch that began under an older value no longer applies.
    quint64 _followEpoch = 0;
    // The last fetch issued, and the latest-issued one whose rows were applied.
    quint64 _fetchesIssued = 0;
    quint64 _newestApplied = 0;
    // Since the last start: a fetch was applied; the kept state was applied.
    bool _fetchedSinceStart = false;
    bool _lastKnownApplied = false;
};

} // namespace halvo::sync
