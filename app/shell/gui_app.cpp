/*
 * Runs the desktop app. It decides whether this process becomes the running instance or hands its
 * address to the one already running. It relocates into the install prefix when needed, builds the
 * QML window over the core's view models, starts the tray and opens the window. Each time the
 * window becomes visible, the core's appear() task runs again, and a later launch reaches
 * openWindow through AppCore::openRequested. The destructor removes the update presenter and the
 * engine before the view models they show.
 */
#include "gui_app.h"

#include "bring_to_front.h"
#include "login_item.h"
#include "relocation.h"
#include "linux/linux_relocation_platform.h"

#include "app/account/info_dictionary.h"
#include "app/account/instance_relay.h"
#include "app/filtercontrol/state_server.h"
#include "app/sync/blocking_notifier.h"
#include "app/sync/focus_stats.h"
#include "app/update/linux/make_app_updater.h"
#include "app/ui/components/extension_store_page.h"
#include "app/ui/components/typefaces.h"
#include "common/qt/signal_watcher.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halvo_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_ContentPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_UpdatePlugin)

Q_LOGGING_CATEGORY(lcGui, "pemra.Halvo.HalvoMac.window")

namespace halvo::shell {
namespace {

const QUrl kOpenAddress(QStringLiteral("halvo://open"));
const QUrl kMainQml(QStringLiteral("qrc:/Halvo/Ui/qml/Main.qml"));

// When no info dictionary loads, the store page comes from an empty one. lastContact reads the
// state server each time it is called, not once now.
ui::BrowserSetupViewModel::Options setupOptions()
{
    ui::BrowserSetupViewModel::Options options;
    const auto info = account::InfoDictionary::load();
    options.storePage = ui::extensionStorePage(info ? *info : account::InfoDictionary({}));
    options.lastContact = [] { return filtercontrol::StateServer::shared().lastContact(); };
    return options;
}

// options.info keeps its default when the dictionary fails to load.
ui::ContentViewModels::Options contentOptions(std::function<void()> openExtensionStorePage)
{
    ui::ContentViewModels::Options options;
    const auto info = account::InfoDictionary::load();
    if (info)
        options.info = *info;
    options.openExtensionStorePage = std::move(openExtensionStorePage);
    return options;
}

} // namespace

// The probe application lives only inside this call, so the real QApplication can be created
// afterwards. Without an address, kOpenAddress is sent, and that only raises the running
// instance's window.
bool handOverToRunningInstance(int &argc, char **argv, const QUrl &address)
{
    QCoreApplication probe(argc, argv);
    if (!account::InstanceRelay::handOver(account::InstanceRelay::defaultSocketPath(),
                                          address.isEmpty() ? kOpenAddress : address))
        return false;
    qCInfo(lcGui, "Halvo is already running; handed over to it");
    return true;
}

// Members are built in header order, so _core comes first, and _urlOpener is declared ahead of
// _browserSetup, which takes it.
GuiApp::GuiApp()
    : _core(update::makeAppUpdater())
    , _signInService(_core.auth(), _core.authClient())
    , _root(_signInService, _settings)
    , _signIn(_signInService)
    , _browserSetup(_urlOpener, setupOptions())
    , _content({_core.auth(), _core.profile(), _core.sessions(), _core.filter(), _core.updater(),
                sync::FocusStats::shared(), LoginItem::shared()},
               contentOptions([this] { _browserSetup.openStorePageAgain(); }))
    , _tray({[this] { openWindow(); }, [this] { _core.updater().checkNow(); }, [] { QApplication::quit(); }},
            TrayController::Options{})
{
    // Queued: a contact the extension made before the setup screen showed completes it while the
    // window's loader is still creating that screen, and a screen change from inside the
    // loader's own binding is dropped as a binding loop, leaving the setup on screen.
    connect(&_browserSetup, &ui::BrowserSetupViewModel::completed, &_root, &ui::RootViewModel::completeBrowserSetup,
            Qt::QueuedConnection);
    connect(&_core, &AppCore::openRequested, this, &GuiApp::openWindow);
    connect(&_root, &ui::RootViewModel::screenChanged, this, [this] {
        // Indexed by the screen's integer value, so the array must list the three screens in the
        // order of RootViewModel's screen values.
        static const char *const names[] = {"the sign-in", "the browser-extension setup", "the main content"};
        qCInfo(lcGui, "showing %s", names[int(_root.screen())]);
    });
}

GuiApp::~GuiApp()
{
    // The screens go before the models they show, and the renderer's textures, released with
    // deleteLater, go while the app still exists.
    _updateWindow.reset();
    _engine.reset();
    // Runs the deleteLater calls posted while the engine was torn down, so they complete before
    // the application object goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int GuiApp::exec(const QUrl &address)
{
    const Launch launched = launch(address);
    // runs is false when the launch handed over to another instance (exit code 0) or failed (exit
    // code 1); no event loop starts then.
    if (!launched.runs)
        return launched.exitCode;
    SignalWatcher terminations;
    // A termination request quits the event loop, so exec returns and teardown runs normally.
    connect(&terminations, &SignalWatcher::terminationRequested, this, [](int number) {
        qCInfo(lcGui, "stopping on signal %d", number);
        QApplication::quit();
    });
    return QApplication::exec();
}

GuiApp::Launch GuiApp::launch(const QUrl &address)
{
    // listen fails when another instance holds the socket, and the address is then handed over. If
    // that fails too, the listen error is logged and the exit code is 1.
    if (const auto listening = _core.listen(); !listening) {
        const auto handed = account::InstanceRelay::handOver(account::InstanceRelay::defaultSocketPath(),
                                                             address.isEmpty() ? kOpenAddress : address);
        if (handed) {
            qCInfo(lcGui, "Halvo is already running; asked it to show its window");
            return {false, 0};
        }
        qCCritical(lcGui, "%s", listening.error().detail.c_str());
        return {false, 1};
    }

    LinuxRelocationPlatform relocationPlatform(LinuxRelocationPlatform::Options::forThisBuild());
    // Relocation quits through the event loop once it has relaunched the installed copy.
    if (Relocation(relocationPlatform).ensureInApplications() == Relocation::Outcome::Terminating)
        return {true, 0};

    // Closing the window keeps the process running; only the tray's Quit or a termination signal
    // ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    ui::Typefaces::registerAll();
    if (!createWindow())
        return {false, 1};
    // The tray follows the process-wide notifier, which AppCore's session manager feeds through a
    // direct connection.
    connect(&sync::BlockingNotifier::shared(), &sync::BlockingNotifier::halvoBlockingChanged, &_tray,
            &TrayController::setBlocking);
    _tray.start();

    LoginItem::shared().enableOnce();
    _core.updater().checkInBackground();
    // Called only so that the shared instance is created now.
    sync::FocusStats::shared();

    // The launch address is delivered only after the window exists. A warning is logged when it is
    // not a sign-in redirect.
    if (!address.isEmpty() && !_core.deliver(address))
        qCWarning(lcGui, "no browser sign-in waits for the address it was started with");
    openWindow();
    return {true, 0};
}

bool GuiApp::createWindow()
{
    _engine = std::make_unique<QQmlApplicationEngine>();
    _engine->addImportPath(QStringLiteral("qrc:/"));
    _content.installImageProviders(*_engine);
    _engine->setInitialProperties({{QStringLiteral("root"), QVariant::fromValue(&_root)},
                                  {QStringLiteral("signIn"), QVariant::fromValue(&_signIn)},
                                  {QStringLiteral("browserSetup"), QVariant::fromValue(&_browserSetup)},
                                  {QStringLiteral("content"), QVariant::fromValue(&_content)}});
    _engine->load(kMainQml);
    const QList<QObject *> roots = _engine->rootObjects();
    // The first root object must be a QQuickWindow. Anything else leaves _window null and the
    // launch fails.
    _window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!_window) {
        qCCritical(lcGui, "the window could not be created");
        return false;
    }
    connect(_window, &QWindow::visibleChanged, this, &GuiApp::windowVisibilityChanged);
    // The presenter exists only when the updater is an AppUpdater; otherwise _updateWindow stays
    // null.
    if (auto *updater = qobject_cast<update::AppUpdater *>(&_core.updater()))
        _updateWindow = std::make_unique<UpdateWindowPresenter>(*_engine, updater->window());
    return true;
}

void GuiApp::openWindow()
{
    // _window is a QPointer, so once the window is destroyed this does nothing.
    if (_window)
        bringToFront(*_window);
}

void GuiApp::windowVisibilityChanged(bool visible)
{
    // Each appearance of the window runs the root's task again, as after launch.
    if (visible)
        QCoro::connect(_core.appear(), this, [] {});
}

} // namespace halvo::shell
