#pragma once
// The app's long-lived parts over in-memory fakes, for pictures of the main content: nothing
// here reaches a network, the filter service or the desktop.

#include "app/account/auth_manager.h"
#include "app/account/backend/backend_client.h"
#include "app/account/profile_store.h"
#include "app/filtercontrol/fakes/fake_extension_activator.h"
#include "app/filtercontrol/fakes/fake_filter_manager.h"
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/filtercontrol/filter_controller.h"
#include "app/sync/fakes/fake_blocking_sink.h"
#include "app/sync/fakes/fake_session_source.h"
#include "app/sync/fakes/fake_user_notifier.h"
#include "app/sync/fakes/fake_wake_source.h"
#include "app/sync/session_sync_manager.h"
#include "app/update/fakes/fake_updater.h"

#include <QObject>

namespace halvo::screenshots {

class ContentFixture final : public QObject {
public:
    explicit ContentFixture(QObject *parent = nullptr);
    ~ContentFixture() override;

    // Follows a user whose phone runs one session with these sites since `since`; returns once
    // the sync engine has published it.
    void startSession(const QStringList &domains, const QString &focusName, const QDateTime &since);

    backend::BackendClient client;
    account::AuthManager auth;
    account::ProfileStore profile;
    sync::FakeSessionSource sessionSource;
    sync::FakeBlockingSink blockingSink;
    sync::FakeUserNotifier notifier;
    sync::FakeWakeSource wake;
    sync::SessionSyncManager sessions;
    filtercontrol::RecordingBlockingStateSink stateSink;
    filtercontrol::FakeFilterManager filterManager;
    filtercontrol::FakeExtensionActivator activator;
    filtercontrol::FakeProcessRunner processRunner;
    filtercontrol::FakeUrlOpener urlOpener;
    filtercontrol::FilterController filter;
    update::FakeUpdater updater;
};

} // namespace halvo::screenshots
