/*
 * Owns the tray menu and decides when to create the one QSystemTrayIcon. start() creates it at
 * once when a StatusNotifierWatcher is already on the session bus. Otherwise it waits for the
 * watcher's registration signal or the single-shot grace timer, whichever comes first.
 * createIcon() ignores every call after the first. setBlocking() can run before the icon exists
 * because the chosen look is kept and applied at creation.
 */
#include "tray_controller.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTray, "pemra.Halvo.HalvoMac.tray")

namespace halvo::shell {

TrayController::TrayController(Actions actions, Options options, QObject *parent)
    : QObject(parent), _actions(std::move(actions)), _options(options)
{
    // Menu entries call through _actions, so the controller does not depend on what opening,
    // checking or quitting does.
    QAction *open = _menu.addAction(QStringLiteral("Open Halvo"));
    connect(open, &QAction::triggered, this, [this] { _actions.open(); });
    QAction *updates = _menu.addAction(QStringLiteral("Check for Updates\u2026"));
    connect(updates, &QAction::triggered, this, [this] { _actions.checkForUpdates(); });
    _menu.addSeparator();
    QAction *quit = _menu.addAction(QStringLiteral("Quit Halvo"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);
    connect(quit, &QAction::triggered, this, [this] { _actions.quit(); });

    _grace.setSingleShot(true);
    _grace.setInterval(_options.grace);
    connect(&_grace, &QTimer::timeout, this, [this] { createIcon("no StatusNotifierWatcher appeared"); });
}

// _icon is declared after _menu, so the icon is destroyed first and never outlives its context
// menu.
TrayController::~TrayController() = default;

void TrayController::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        _watcher.setConnection(bus);
        _watcher.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
        _watcher.addWatchedService(kWatcherService);
        // The signal is connected before the presence check, so a watcher that registers right
        // after the check still triggers creation.
        connect(&_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayController::watcherRegistered);
        if (bus.interface()->isServiceRegistered(kWatcherService)) {
            createIcon("StatusNotifierWatcher present");
            return;
        }
    }
    // Also reached with no session bus; then only the grace timer can create the icon.
    qCInfo(lcTray, "waiting for a tray host");
    _grace.start();
}

void TrayController::setBlocking(bool active)
{
    // Stored even without an icon, since createIcon() reads it later.
    _look = active ? TrayLook::Blocking : TrayLook::Idle;
    if (_icon)
        _icon->setIcon(trayIcon(_look));
}

void TrayController::watcherRegistered()
{
    // After a grace-period fallback the icon already exists, so a watcher that appears later does
    // not create a second one.
    if (!_icon) {
        createIcon("StatusNotifierWatcher appeared");
        return;
    }
    // Qt registers a shown icon with a watcher that appears again by itself.
    qCInfo(lcTray, "tray host restarted");
}

void TrayController::createIcon(const char *reason)
{
    if (_icon)
        return;
    // A watcher can arrive before the grace period ends; stopping the timer keeps it from firing
    // after the icon exists.
    _grace.stop();
    qCInfo(lcTray, "showing the tray icon (%s)", reason);
    _icon = std::make_unique<QSystemTrayIcon>(trayIcon(_look));
    _icon->setToolTip(QStringLiteral("Halvo"));
    // Qt offers the menu to the tray host only while it is attached.
    _icon->setContextMenu(&_menu);
    connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Single and double clicks open the window; the context-menu click is left to the menu,
        // and middle clicks do nothing.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            _actions.open();
    });
    _icon->show();
}

} // namespace halvo::shell
