/*
 * Drives blocking from the backend. start bumps the follow epoch, fires one detached refresh,
 * launches the realtime and polling loops (each with its own cancel token) and hooks wake. Each
 * refresh fetches rows, drops stale or overtaken results, derives a BlockingState and hands it to
 * apply. apply publishes it through the setters, passes it to the filter and notifies on a
 * transition. A failed fetch falls back, at most once per start, to the state kept by
 * LastBlockingState.
 */
#include "app/sync/session_sync_manager.h"

#include "app/account/backend/user_id_text.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcSync, "pemra.Halvo.HalvoMac.sync")

namespace halvo::sync {
namespace {

QString channelName(const QUuid &userId)
{
    return QStringLiteral("mac-sessions-") + backend::userIdText(userId);
}

ChangeBinding sessionRowsBinding(const QUuid &userId)
{
    // Covers every insert, update and delete of this user's block_sessions rows in the public
    // schema.
    return ChangeBinding{QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("block_sessions"),
                         QStringLiteral("user_id=eq.") + backend::userIdText(userId)};
}

} // namespace

SessionSyncManager::SessionSyncManager(Services services, Options options, QObject *parent)
    : QObject(parent), client(services.client), _services(services), _options(options)
{
}

SessionSyncManager::~SessionSyncManager()
{
    // The loops hold their tokens; cancelled, they wind down on the next turns of the event loop
    // without touching this object again.
    cancelLoops();
}

const QString &SessionSyncManager::startedTitle()
{
    static const QString text = QStringLiteral("Session started");
    return text;
}

const QString &SessionSyncManager::startedBody()
{
    static const QString text =
        QStringLiteral("Distracting sites are now blocked on this Mac. Stay with what matters.");
    return text;
}

const QString &SessionSyncManager::endedTitle()
{
    static const QString text = QStringLiteral("Session ended");
    return text;
}

const QString &SessionSyncManager::endedBody()
{
    static const QString text = QStringLiteral("Your sites are unblocked.");
    return text;
}

void SessionSyncManager::start(const QUuid &userId)
{
    _userId = userId;
    // Fetches still in flight for the previous follow now carry an older epoch, so refresh drops
    // their results.
    ++_followEpoch;
    _fetchedSinceStart = false;
    _lastKnownApplied = false;
    refresh(); // detached: stop does not wait for it
    startRealtime(userId);
    startPolling();
    // Connected only once, so calling start again does not add a second wake handler.
    if (!wakeObserver)
        wakeObserver = connect(&_services.wake, &WakeSource::woke, this, &SessionSyncManager::handleWake);
}

void SessionSyncManager::stop()
{
    cancelLoops();
    if (wakeObserver) {
        disconnect(wakeObserver);
        wakeObserver = {};
    }
    // Bumped after cancelling, so a refresh still awaiting its rows finds a newer epoch and
    // applies nothing.
    ++_followEpoch;
    // Read before setIsBlocking(false) overwrites it.
    const bool wasBlocking = _isBlocking;
    _services.filter.switchOff();
    setIsBlocking(false);
    setActiveCount(0);
    setActiveSince(std::nullopt);
    setFocusName(std::nullopt);
    setBlockedDomains({});
    // Sites are unblocked as at a session's end; the user hears it the same way.
    if (wasBlocking)
        notifyUser(endedTitle(), endedBody());
    // Signed out: a later start without the backend has nothing to go on.
    if (_options.lastState)
        _options.lastState->clear();
}

void SessionSyncManager::cancelLoops()
{
    if (realtimeTask) {
        realtimeTask->cancel();
        realtimeTask.reset();
    }
    if (pollTask) {
        pollTask->cancel();
        pollTask.reset();
    }
}

QCoro::Task<void> SessionSyncManager::refresh()
{
    if (!_userId)
        co_return;
    // Once the await resumes, the manager may be gone, so everything after it goes through self.
    QPointer self(this);
    const quint64 epoch = _followEpoch;
    // Fetches are numbered in issue order. If fetch 3 was applied and fetch 2 returns later, 2 < 3
    // drops it.
    const quint64 issued = ++_fetchesIssued;
    auto rows = co_await client.fetchActiveSessions(*_userId);
    if (!self || self->_followEpoch != epoch)
        co_return;
    if (!rows) {
        // A failure skips the ordering check and goes straight to the one-time fallback.
        self->applyLastKnown();
        co_return;
    }
    // Fetches from different triggers overlap; one that a later fetch overtook carries older
    // rows than those already shown.
    if (issued < self->_newestApplied)
        co_return;
    self->_newestApplied = issued;
    self->_fetchedSinceStart = true;
    const BlockingState state = deriveBlockingState(rows.value());
    self->apply(state);
    if (self->_options.lastState)
        self->_options.lastState->save(*self->_userId, state);
}

void SessionSyncManager::applyLastKnown()
{
    // After a successful fetch since start, or after one fallback, later failures leave the
    // current state as it is.
    if (_fetchedSinceStart || _lastKnownApplied || !_options.lastState || !_userId)
        return;
    // Set before loading, so a user with no saved state is not looked up again on the next
    // failure.
    _lastKnownApplied = true;
    const std::optional<BlockingState> last = _options.lastState->load(*_userId);
    if (!last)
        return;
    qCWarning(lcSync, "the sessions could not be fetched; blocking as last fetched (%s) until they can",
              last->isBlocking ? "on" : "off");
    apply(*last);
}

void SessionSyncManager::apply(const BlockingState &state)
{
    // The transition is taken against the old _isBlocking before any setter runs.
    const BlockingTransition transition = blockingTransition(_isBlocking, state.isBlocking);
    setActiveCount(state.activeCount);
    setActiveSince(state.activeSince);
    setFocusName(state.focusName);
    setBlockedDomains(state.blockedDomains);
    // The filter gets the new state before setIsBlocking emits and before the user is notified.
    _services.filter.update(state.isBlocking, state.blockedDomains);
    switch (transition) {
    case BlockingTransition::Started:
        setIsBlocking(true);
        notifyUser(startedTitle(), startedBody());
        break;
    case BlockingTransition::Ended:
        setIsBlocking(false);
        notifyUser(endedTitle(), endedBody());
        break;
    case BlockingTransition::None:
        break;
    }
}

void SessionSyncManager::startRealtime(const QUuid &userId)
{
    // The old loop keeps its own token and winds down on its own once cancelled.
    if (realtimeTask)
        realtimeTask->cancel();
    realtimeTask = std::make_shared<CancelToken>();
    runRealtime(userId, realtimeTask);
}

void SessionSyncManager::startPolling()
{
    if (pollTask)
        pollTask->cancel();
    pollTask = std::make_shared<CancelToken>();
    runPolling(pollTask);
}

void SessionSyncManager::handleWake()
{
    if (!_userId)
        return;
    refresh();
    // A fresh channel replaces the one opened before sleep.
    startRealtime(*_userId);
}

QCoro::Task<void> SessionSyncManager::runRealtime(QUuid userId, std::shared_ptr<CancelToken> token)
{
    QPointer self(this);
    // Taken as a local reference: the source outlives the manager, so the channel can still be
    // unsubscribed after the manager is gone.
    SessionSource &source = client;
    const QString name = channelName(userId);
    const ChangeBinding binding = sessionRowsBinding(userId);
    const auto resubscribeDelay = _options.resubscribeDelay;
    // The token is checked before `self` after every wait: a cancelled loop must not touch the
    // manager, which may be half-way through its destructor.
    while (!token->isCancelled() && self) {
        std::unique_ptr<ChangeChannel> channel = source.openChannel(name, binding);
        // Cancelling closes the channel at once, even while the loop is suspended in an await on
        // it.
        const auto closeOnCancel = connect(token.get(), &CancelToken::cancelled, token.get(),
                                           [raw = channel.get()] { raw->close(); });
        // A failed subscription is not fatal: the stream then ends or stays quiet, and polling
        // keeps the state current meanwhile.
        (void)co_await channel->subscribe();
        // This refresh catches changes made before the subscription was in place.
        if (!token->isCancelled() && self)
            co_await self->refresh();
        while (!token->isCancelled() && self) {
            // A finished stream leaves the inner loop, and a new channel is opened after
            // resubscribeDelay.
            if (!co_await channel->nextChange())
                break;
            if (token->isCancelled() || !self)
                break;
            co_await self->refresh();
        }
        // Disconnected before the channel is released, so the lambda cannot reach a freed channel.
        disconnect(closeOnCancel);
        co_await channel->unsubscribe();
        // Gone before the wait: a channel kept meanwhile would keep the realtime socket too.
        channel.reset();
        if (token->isCancelled())
            co_return;
        co_await token->sleep(resubscribeDelay);
    }
}

QCoro::Task<void> SessionSyncManager::runPolling(std::shared_ptr<CancelToken> token)
{
    QPointer self(this);
    const auto interval = _options.pollInterval;
    while (!token->isCancelled()) {
        // The first poll comes one interval after start, whose own refresh covers the beginning.
        co_await token->sleep(interval);
        if (token->isCancelled())
            co_return;
        if (self)
            co_await self->refresh();
    }
}

void SessionSyncManager::notifyUser(const QString &title, const QString &body)
{
    _services.notifications.notify(title, body);
}

void SessionSyncManager::setIsBlocking(bool value)
{
    if (_isBlocking == value)
        return;
    _isBlocking = value;
    Q_EMIT isBlockingChanged();
    // Synchronous, so that observers have run before the user notification of this change.
    Q_EMIT halvoBlockingChanged(value);
}

void SessionSyncManager::setActiveCount(int value)
{
    if (_activeCount == value)
        return;
    _activeCount = value;
    Q_EMIT activeCountChanged();
}

void SessionSyncManager::setActiveSince(std::optional<QDateTime> value)
{
    // Comparing first means each signal fires only on a real change, which keeps the notification
    // and the log quiet on repeated equal states.
    if (_activeSince == value)
        return;
    _activeSince = std::move(value);
    Q_EMIT activeSinceChanged();
}

void SessionSyncManager::setFocusName(std::optional<QString> value)
{
    if (_focusName == value)
        return;
    _focusName = std::move(value);
    Q_EMIT focusNameChanged();
}

void SessionSyncManager::setBlockedDomains(QStringList value)
{
    if (_blockedDomains == value)
        return;
    _blockedDomains = std::move(value);
    Q_EMIT blockedDomainsChanged();
}

} // namespace halvo::sync
