#pragma once
// The desktop app: the window with its screens over the app's long-lived parts, the tray icon,
// and the launch sequence. Closing the window keeps the app running; Quit ends it. Main thread;
// needs a QApplication.

#include "app_core.h"
#include "tray_controller.h"
#include "update_window_presenter.h"

#include "app/filtercontrol/linux/desktop_url_opener.h"
#include "app/ui/auth_manager_sign_in_service.h"
#include "app/ui/browser_setup_view_model.h"
#include "app/ui/content/content_view_models.h"
#include "app/ui/root_view_model.h"
#include "app/ui/sign_in_view_model.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QUrl>

#include <memory>

namespace halvo::shell {

// Hands the address (or, without one, the request to show the window) to the user's running
// Halvo; false when none answers. Makes its own short-lived application object, so it runs
// before the desktop app's.
bool handOverToRunningInstance(int &argc, char **argv, const QUrl &address);

class GuiApp final : public QObject {
    Q_OBJECT
public:
    GuiApp();
    ~GuiApp() override;

    struct Launch {
        bool runs = false; // false: the app ends at once, with exitCode
        int exitCode = 0;
    };

    // Becomes the running instance and runs until Quit; when another instance runs, hands it
    // the address (or asks it to show its window) and returns. The process exit code.
    int exec(const QUrl &address);
    // exec() without its event loop: the launch sequence up to the shown window.
    Launch launch(const QUrl &address);

    // Shows the window, or brings it to the front.
    void openWindow();
    AppCore &core() { return _core; }
    QQuickWindow *window() const { return _window; }

private:
    bool createWindow();
    void windowVisibilityChanged(bool visible);

    AppCore _core;
    QSettings _settings;
    ui::AuthManagerSignInService _signInService;
    ui::RootViewModel _root;
    ui::SignInViewModel _signIn;
    filtercontrol::DesktopUrlOpener _urlOpener;
    ui::BrowserSetupViewModel _browserSetup;
    ui::ContentViewModels _content;
    TrayController _tray;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QPointer<QQuickWindow> _window;
    // Made with the engine, and gone before it.
    std::unique_ptr<UpdateWindowPresenter> _updateWindow;
};

} // namespace halvo::shell
