#pragma once
// `halvo --headless`: the app without window and tray, for machines without a desktop. It does
// what the window's root does, minus the screens: serves the blocking state to the browser
// extension, restores the stored session, and follows the signed-in user's sessions with the
// filter service. Ends cleanly on SIGTERM and SIGINT.

#include "account_wiring.h"
#include "filter_controller_sink.h"

#include "app/account/auth_manager.h"
#include "app/account/instance_relay.h"
#include "app/account/profile_store.h"
#include "app/sync/backend_session_source.h"
#include "app/sync/linux/dbus_user_notifier.h"
#include "app/sync/linux/logind_wake_source.h"
#include "app/sync/session_sync_manager.h"

#include <QObject>

namespace halvo::shell {

class HeadlessApp final : public QObject {
    Q_OBJECT
public:
    HeadlessApp();
    ~HeadlessApp() override;

    // Runs until a termination signal; the process exit code.
    int exec();

private:
    QCoro::Task<void> start();

    account::AuthManager _auth;
    account::ProfileStore _profile;
    sync::BackendSessionSource _sessionSource;
    FilterControllerSink _filterSink;
    sync::DBusUserNotifier _notifier;
    sync::LogindWakeSource _wake;
    sync::SessionSyncManager _sessions;
    AccountWiring _wiring;
    account::InstanceRelay _relay;
    int _exitCode = 0;
};

} // namespace halvo::shell
