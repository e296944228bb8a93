#include "headless_app.h"

#include "app/account/supabase_manager.h"
#include "app/filtercontrol/state_server.h"
#include "app/sync/blocking_notifier.h"
#include "app/sync/focus_stats.h"
#include "app/sync/mac_presence.h"
#include "common/qt/signal_watcher.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHeadless, "pemra.Halvo.HalvoMac.headless")

namespace halvo::shell {
namespace {

backend::BackendClient &client()
{
    return account::SupabaseManager::shared().client();
}

} // namespace

HeadlessApp::HeadlessApp()
    : _auth(client().auth())
    , _profile(client())
    , _sessionSource(client().rest(), client().realtime())
    , _filterSink(filtercontrol::FilterController::shared())
    , _sessions({_sessionSource, _filterSink, _notifier, _wake})
    , _wiring({_auth, _profile, _sessions, filtercontrol::FilterController::shared(),
               [](QUuid userId) { return sync::MacPresence::report(userId); }})
{
    // Observers of the process-wide notification run before the user is told.
    connect(&_sessions, &sync::SessionSyncManager::halvoBlockingChanged, &sync::BlockingNotifier::shared(),
            &sync::BlockingNotifier::halvoBlockingChanged, Qt::DirectConnection);
    connect(&_relay, &account::InstanceRelay::callbackReceived, this,
            [this](const QUrl &url) { client().auth().handleCallbackUrl(url); });
    _relay.setSignOutHandler([this] { return _auth.signOut(); });
}

HeadlessApp::~HeadlessApp() = default;

int HeadlessApp::exec()
{
    if (const auto listening = _relay.listen(account::InstanceRelay::defaultSocketPath()); !listening) {
        qCCritical(lcHeadless, "%s", listening.error().detail.c_str());
        return 1;
    }
    SignalWatcher terminations;
    connect(&terminations, &SignalWatcher::terminationRequested, this, [](int number) {
        qCInfo(lcHeadless, "stopping on signal %d", number);
        QCoreApplication::quit();
    });
    // Started from the loop, so that an early quit finds the loop running.
    QTimer::singleShot(0, this, [this] { QCoro::connect(start(), this, [] {}); });
    const int loopCode = QCoreApplication::exec();
    return _exitCode ? _exitCode : loopCode;
}

QCoro::Task<void> HeadlessApp::start()
{
    QPointer self(this);
    sync::FocusStats::shared();
    filtercontrol::StateServer::shared().start();
    _auth.startListening();
    co_await _auth.restoreSession();
    if (!self)
        co_return;
    if (!_auth.userId()) {
        qCCritical(lcHeadless, "not signed in: sign in with `halvo login` first");
        _exitCode = 1;
        QCoreApplication::quit();
        co_return;
    }
    qCInfo(lcHeadless, "running headless");
}

} // namespace halvo::shell
