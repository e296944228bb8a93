#pragma once
// What the app does when the signed-in user changes, window or not: for a user, load the
// profile, report this computer, follow the user's sessions and ask for the filter service;
// when signed out, stop following (which switches the filter off). Reacts to later changes of
// the user only, not to the one present when it is made. Main thread.

#include "app/account/auth_manager.h"
#include "app/account/profile_store.h"
#include "app/filtercontrol/filter_controller.h"
#include "app/sync/session_sync_manager.h"

#include <QObject>

#include <functional>

namespace halvo::shell {

class AccountWiring final : public QObject {
    Q_OBJECT
public:
    struct Parts {
        account::AuthManager &auth;
        account::ProfileStore &profile;
        sync::SessionSyncManager &sessions;
        filtercontrol::FilterController &filter;
        // Reports this computer for the user; its failures are its own.
        std::function<QCoro::Task<void>(QUuid)> reportPresence;
    };

    explicit AccountWiring(Parts parts, QObject *parent = nullptr);

private:
    void userIdChanged();

    Parts _parts;
};

} // namespace halvo::shell
