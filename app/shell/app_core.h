#pragma once
// The app's long-lived parts, made once per process and shared by the window and by
// `halvo --headless`: account, profile, session sync, filter control, the instance relay and the
// updater. Owned by the process's entry object; outlives every window. Main thread.

#include "account_wiring.h"
#include "filter_controller_sink.h"

#include "app/account/auth_manager.h"
#include "app/account/instance_relay.h"
#include "app/account/profile_store.h"
#include "app/sync/backend_session_source.h"
#include "app/sync/last_blocking_state.h"
#include "app/sync/linux/dbus_user_notifier.h"
#include "app/sync/linux/logind_wake_source.h"
#include "app/sync/session_sync_manager.h"
#include "app/update/updater.h"
#include "common/result.h"

#include <QObject>
#include <QSettings>

#include <memory>

namespace halvo::shell {

class AppCore final : public QObject {
    Q_OBJECT
public:
    explicit AppCore(std::unique_ptr<update::Updater> updater, QObject *parent = nullptr);
    ~AppCore() override;

    // Becomes the user's running Halvo; fails when another one already listens.
    Result<void> listen();
    // What the window's root does each time it appears (headless: once at start): serves the
    // blocking state to the browser extension, follows sign-in changes and restores the stored
    // session, which starts everything for the user through the wiring.
    QCoro::Task<void> appear();

    // Hands a halvo: address to whom it is for (the browser sign-in's redirect); false when
    // nobody waits for it.
    bool deliver(const QUrl &address);

    account::AuthManager &auth() { return _auth; }
    backend::AuthClient &authClient();
    account::ProfileStore &profile() { return _profile; }
    sync::SessionSyncManager &sessions() { return _sessions; }
    filtercontrol::FilterController &filter();
    update::Updater &updater() { return *_updater; }

Q_SIGNALS:
    // Another `halvo` of this user was started (with or without an address); a sign-in
    // callback it carried has already been delivered.
    void openRequested();

private:
    void handOverReceived(const QUrl &url);
    QCoro::Task<QByteArray> whoamiAnswer();

    account::AuthManager _auth;
    account::ProfileStore _profile;
    sync::BackendSessionSource _sessionSource;
    FilterControllerSink _filterSink;
    sync::DBusUserNotifier _notifier;
    sync::LogindWakeSource _wake;
    QSettings _settings;
    sync::LastBlockingState _lastBlockingState{_settings};
    sync::SessionSyncManager _sessions;
    AccountWiring _wiring;
    account::InstanceRelay _relay;
    std::unique_ptr<update::Updater> _updater;
};

} // namespace halvo::shell
