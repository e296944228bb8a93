#pragma once
// Launch at login: the profile page's switch and the one automatic enabling on first launch.
// Main thread. "didAutoEnableLoginItem" in the settings records that the automatic enabling ran.

#include "app/shell/login_item_service.h"

#include <QObject>
#include <QSettings>

namespace halvo::shell {

class LoginItem final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
public:
    LoginItem(LoginItemService &service, QSettings &settings, QObject *parent = nullptr);

    // XDG autostart entry for "pemra.Halvo.HalvoMac" and the application's default settings.
    static LoginItem &shared();

    bool isEnabled() const { return _isEnabled; }
    Q_INVOKABLE void setEnabled(bool on);
    void enableOnce();

Q_SIGNALS:
    void isEnabledChanged();

private:
    void refresh();

    bool _isEnabled = false;
    LoginItemService &_service;
    QSettings &_settings;
};

} // namespace halvo::shell
