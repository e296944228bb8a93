#pragma once
// Everything the main content shows, handed to it as one object: the main page, the profile
// page and the info page, and the image providers their pictures come from. Built by the
// composition root from the app's long-lived parts. Main thread.

#include "app/account/auth_manager.h"
#include "app/account/info_dictionary.h"
#include "app/account/profile_store.h"
#include "app/filtercontrol/filter_controller.h"
#include "app/shell/login_item.h"
#include "app/sync/focus_stats.h"
#include "app/sync/session_sync_manager.h"
#include "app/ui/content/avatar_image_provider.h"
#include "app/ui/content/content_view_model.h"
#include "app/ui/content/info_view_model.h"
#include "app/ui/content/profile_view_model.h"
#include "app/update/updater.h"

#include <QObject>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlEngine;

namespace halvo::ui {

class ContentViewModels final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(halvo::ui::ContentViewModel *main READ main CONSTANT)
    Q_PROPERTY(halvo::ui::ProfileViewModel *profile READ profile CONSTANT)
    Q_PROPERTY(halvo::ui::InfoViewModel *info READ info CONSTANT)
public:
    struct Parts {
        account::AuthManager &auth;
        account::ProfileStore &profile;
        sync::SessionSyncManager &sessions;
        filtercontrol::FilterController &filter;
        update::Updater &updater;
        sync::FocusStats &stats;
        shell::LoginItem &loginItem;
    };
    struct Options {
        account::InfoDictionary info{QJsonObject()};
        // Opens the browser extension's store page (the setup screen's link).
        std::function<void()> openExtensionStorePage;
        QString faviconCacheDirectory; // empty: the application's cache directory
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };
    };

    ContentViewModels(Parts parts, Options options, QObject *parent = nullptr);

    ContentViewModel *main() { return &_main; }
    ProfileViewModel *profile() { return &_profile; }
    InfoViewModel *info() { return &_info; }

    // Registers "image://favicon" and "image://avatar" with an engine that will show the
    // content; the engine owns the providers.
    void installImageProviders(QQmlEngine &engine) const;

private:
    QUrl _faviconServicePrefix;
    QString _faviconCacheDirectory;
    std::function<QDateTime()> _now;
    std::shared_ptr<AvatarPhoto> _avatarPhoto = std::make_shared<AvatarPhoto>();
    ContentViewModel _main;
    ProfileViewModel _profile;
    InfoViewModel _info;
};

} // namespace halvo::ui
