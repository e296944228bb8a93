#pragma once
// Everything the main content screen shows, handed to it as one object: the window's root
// passes it to the screen. Built by the composition root from the app's long-lived parts.
// Main thread.

#include "app/account/auth_manager.h"
#include "app/account/profile_store.h"
#include "app/filtercontrol/filter_controller.h"
#include "app/sync/session_sync_manager.h"
#include "app/update/updater.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halvo::ui {

class ContentViewModels final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(bool isBlocking READ isBlocking NOTIFY isBlockingChanged)
public:
    struct Parts {
        account::AuthManager &auth;
        account::ProfileStore &profile;
        sync::SessionSyncManager &sessions;
        filtercontrol::FilterController &filter;
        update::Updater &updater;
    };

    explicit ContentViewModels(Parts parts, QObject *parent = nullptr);

    bool isBlocking() const { return _parts.sessions.isBlocking(); }

Q_SIGNALS:
    void isBlockingChanged();

private:
    Parts _parts;
};

} // namespace halvo::ui
