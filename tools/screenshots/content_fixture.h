#pragma once
// The app's long-lived parts over in-memory fakes, for pictures of the main content: nothing
// here reaches the internet, the filter service or the desktop. The profile comes from a
// loopback stand-in, site icons from a cache filled with drawn icons.

#include "demo_profile_server.h"

#include "app/account/auth_manager.h"
#include "app/account/backend/backend_client.h"
#include "app/account/profile_store.h"
#include "app/filtercontrol/fakes/fake_extension_activator.h"
#include "app/filtercontrol/fakes/fake_filter_manager.h"
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/filtercontrol/filter_controller.h"
#include "app/shell/fakes/fake_login_item_service.h"
#include "app/shell/login_item.h"
#include "app/sync/blocking_notifier.h"
#include "app/sync/fakes/fake_blocking_sink.h"
#include "app/sync/fakes/fake_session_source.h"
#include "app/sync/fakes/fake_user_notifier.h"
#include "app/sync/fakes/fake_wake_source.h"
#include "app/sync/focus_stats.h"
#include "app/sync/session_sync_manager.h"
#include "app/ui/content/content_view_models.h"
#include "app/update/fakes/fake_updater.h"

#include <QObject>
#include <QSettings>
#include <QTemporaryDir>

namespace halvo::screenshots {

class ContentFixture final : public QObject {
public:
    explicit ContentFixture(QObject *parent = nullptr);
    ~ContentFixture() override;

    // Follows a user whose phone runs one session with these sites since `since` (absent: a
    // session without a start time); returns once the sync engine has published it.
    void startSession(const QStringList &domains, const QString &focusName,
                      const std::optional<QDateTime> &since);
    // Focus time of the last seven days, as finished sessions leave it.
    void setWeekSeconds(qint64 seconds);
    // The filter service answers the activation request like this.
    void answerActivation(const filtercontrol::ActivationAnswer &answer);
    // The demo user's profile, photo included.
    void loadProfile();
    // The view-models of the content screen over these parts, owned by `owner`.
    ui::ContentViewModels *models(QObject &owner);

    QTemporaryDir dir;
    DemoProfileServer profileServer;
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
    QSettings settings;
    sync::BlockingNotifier blockingNotifier;
    sync::FocusStats stats;
    shell::FakeLoginItemService loginService;
    shell::LoginItem loginItem;
    update::FakeUpdater updater;
};

} // namespace halvo::screenshots
