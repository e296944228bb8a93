#pragma once
// The tray icon and its menu ("Open Halvo", "Check for Updates…", "Quit Halvo"). A left click
// opens the window. Qt decides once, at the first tray call of the process, whether a D-Bus tray
// (StatusNotifierItem) exists, and the panel's watcher often starts after Halvo at login: so
// the icon is made only once the watcher is on the session bus, or after a grace period with
// the X11 (XEmbed) tray, which finds a tray that starts later by itself. A watcher that
// restarts gets the icon again (Qt registers it anew). Main thread; needs a QApplication.

#include "tray_icon_art.h"

#include <QDBusServiceWatcher>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace halvo::shell {

class TrayController final : public QObject {
    Q_OBJECT
public:
    static inline const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

    struct Actions {
        std::function<void()> open;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
    };
    struct Options {
        // How long to wait for a StatusNotifierWatcher before settling for the X11 tray.
        std::chrono::milliseconds grace{std::chrono::seconds(20)};
    };

    TrayController(Actions actions, Options options, QObject *parent = nullptr);
    ~TrayController() override;

    // Makes the icon now if a watcher is there, else when one appears (or after the grace).
    void start();
    void setBlocking(bool active);

    bool hasIcon() const { return _icon != nullptr; }
    TrayLook look() const { return _look; }
    QMenu &menu() { return _menu; }

private:
    void createIcon(const char *reason);
    void watcherRegistered();

    Actions _actions;
    Options _options;
    QMenu _menu;
    QDBusServiceWatcher _watcher;
    QTimer _grace;
    std::unique_ptr<QSystemTrayIcon> _icon;
    TrayLook _look = TrayLook::Idle;
};

} // namespace halvo::shell
