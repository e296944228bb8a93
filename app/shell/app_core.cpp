/*
 * Builds the process-wide core on one shared backend client and connects its parts. The session
 * sync manager drives the filter sink, the D-Bus notifier and the logind wake source. The account
 * wiring ties sign-in to the profile, the sessions and filter control. The instance relay answers
 * other processes of the same user. listen() claims the relay's socket, and appear() then starts
 * the state server, follows sign-in changes and restores the stored session. Every address that
 * arrives, whether from the relay or at launch, goes through deliver(), which passes on only the
 * sign-in redirect.
 */
#include "app_core.h"

#include "cli.h"

#include "app/account/supabase_manager.h"
#include "app/filtercontrol/state_server.h"
#include "app/sync/blocking_notifier.h"
#include "app/sync/mac_presence.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCore, "pemra.Halvo.HalvoMac.app")

namespace halvo::shell {
namespace {

// Every member bound to the backend in the constructor takes this same shared client, and
// authClient() returns its auth as well.
backend::BackendClient &client()
{
    return account::SupabaseManager::shared().client();
}

} // namespace

AppCore::AppCore(std::unique_ptr<update::Updater> updater, QObject *parent)
    : QObject(parent)
    , _auth(client().auth())
    , _profile(client())
    , _sessionSource(client().rest(), client().realtime())
    , _filterSink(filtercontrol::FilterController::shared())
    , _sessions({_sessionSource, _filterSink, _notifier, _wake}, {.lastState = &_lastBlockingState})
    , _wiring({_auth, _profile, _sessions, filtercontrol::FilterController::shared(),
               [](QUuid userId) { return sync::MacPresence::report(userId); }})
    , _updater(std::move(updater))
{
    // Observers of the process-wide notification run before the user is told.
    connect(&_sessions, &sync::SessionSyncManager::halvoBlockingChanged, &sync::BlockingNotifier::shared(),
            &sync::BlockingNotifier::halvoBlockingChanged, Qt::DirectConnection);
    connect(&_relay, &account::InstanceRelay::callbackReceived, this, &AppCore::handOverReceived);
    // `halvo logout` is carried out by this process's own AuthManager, so it stops following
    // sessions at once.
    _relay.setSignOutHandler([this] { return _auth.signOut(); });
    // The command line asks here rather than refresh the shared session itself.
    _relay.setHandler(account::InstanceRelay::kWhoami, [this] { return whoamiAnswer(); });
    // Unlike kWhoami, whose handler builds its own answer, this one is registered with the literal
    // "ok" next to a handler that reloads the session `halvo login` stored.
    _relay.setHandler(account::InstanceRelay::kSessionChanged, [this] { return _auth.adoptStoredSession(); },
                      QByteArrayLiteral("ok"));
}

AppCore::~AppCore() = default;

backend::AuthClient &AppCore::authClient()
{
    return client().auth();
}

filtercontrol::FilterController &AppCore::filter()
{
    return filtercontrol::FilterController::shared();
}

QCoro::Task<QByteArray> AppCore::whoamiAnswer()
{
    co_return whoamiLine(_auth);
}

Result<void> AppCore::listen()
{
    return _relay.listen(account::InstanceRelay::defaultSocketPath());
}

QCoro::Task<void> AppCore::appear()
{
    filtercontrol::StateServer::shared().start();
    _auth.startListening();
    co_await _auth.restoreSession();
}

bool AppCore::deliver(const QUrl &address)
{
    if (address.host() != QUrl(account::AuthManager::kRedirectUrl).host())
        return false;
    return client().auth().handleCallbackUrl(address);
}

void AppCore::handOverReceived(const QUrl &url)
{
    // Anything but the sign-in's redirect (a second plain launch sends halvo://open) only
    // brings the window up.
    if (deliver(url))
        qCInfo(lcCore, "browser sign-in callback received");
    // Emitted whether or not delivery succeeded, so the window comes up after a sign-in callback
    // and after a plain second launch alike.
    emit openRequested();
}

} // namespace halvo::shell
