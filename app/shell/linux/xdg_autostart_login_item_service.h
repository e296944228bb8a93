#pragma once
// Launch at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop.
// Enabled means the entry exists and is not marked Hidden=true (how desktops record a user's
// "don't start this"). Main thread.

#include "app/shell/login_item_service.h"

#include <QString>

namespace halvo::shell {

class XdgAutostartLoginItemService final : public LoginItemService {
public:
    struct Options {
        QString appId;
        QString autostartDirectory;
        QString executable; // what the entry starts

        // $XDG_CONFIG_HOME/autostart (or ~/.config/autostart) and this process' executable
        // ($APPIMAGE for an AppImage).
        static Options forThisApplication(const QString &appId);
    };

    explicit XdgAutostartLoginItemService(Options options) : _options(std::move(options)) {}

    QString entryPath() const;

    // LoginItemService
    LoginItemStatus status() const override;
    Result<void> registerItem() override;
    Result<void> unregisterItem() override;

private:
    Options _options;
};

// The Exec value for a program path: quoted and escaped as the Desktop Entry format asks.
QString desktopExecValue(const QString &program);

} // namespace halvo::shell
