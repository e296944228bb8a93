// halvo: the desktop app's entry. Without arguments, or with a halvo: address, the desktop app
// (one per user: a second launch hands over to the first); --headless runs it without window;
// subcommands login, logout, whoami.

#include "app_core.h"
#include "cli.h"
#include "gui_app.h"
#include "headless_app.h"
#include "launch_arguments.h"
#include "log_handler.h"
#include "version_command.h"

#include "app/account/supabase_manager.h"
#include "app/update/linux/make_app_updater.h"

#include <QApplication>
#include <QCoreApplication>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace {

void describeApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("halvo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pemra.Halvo"));
}

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    using halvo::shell::LaunchRequest;
    halvo::shell::installLogHandler();
    // Decided before any application object exists: only the desktop app needs a display.
    const LaunchRequest request = halvo::shell::parseLaunchArguments(argumentsOf(argc, argv));
    if (request.mode == LaunchRequest::Mode::Usage) {
        std::fputs(halvo::shell::kUsage, stderr);
        return 2;
    }
    if (request.mode == LaunchRequest::Mode::Desktop) {
        // A second launch only hands over and ends; that must work without a display too.
        if (halvo::shell::handOverToRunningInstance(argc, argv, request.address))
            return 0;
        // One small window: Qt Quick's software renderer draws it with a fraction of the
        // memory and start-up time of a GL context, and the same as the screenshots.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QApplication app(argc, argv);
        describeApplication();
        QApplication::setApplicationDisplayName(QStringLiteral("Halvo"));
        QGuiApplication::setDesktopFileName(QStringLiteral("pemra.Halvo.HalvoMac"));
        halvo::shell::GuiApp gui;
        return gui.exec(request.address);
    }

    QCoreApplication app(argc, argv);
    describeApplication();
    if (request.mode == LaunchRequest::Mode::Version)
        return halvo::shell::runVersion();
    if (request.mode == LaunchRequest::Mode::Headless) {
        halvo::shell::AppCore core(halvo::update::makeAppUpdater());
        halvo::shell::HeadlessApp headless(core);
        return headless.exec();
    }

    halvo::account::AuthManager auth(halvo::account::SupabaseManager::shared().client().auth());
    QCoro::Task<int> task = request.command == QLatin1String("login")    ? halvo::shell::runLogin(auth, request.commandArguments)
                            : request.command == QLatin1String("logout") ? halvo::shell::runLogout(auth)
                                                                          : halvo::shell::runWhoami(auth);
    return QCoro::waitFor(task);
}
