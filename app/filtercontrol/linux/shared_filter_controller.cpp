// The process-wide FilterController, wired to halvo-filter and the shared state server.
#include "app/filtercontrol/filter_controller.h"
#include "app/filtercontrol/linux/control_socket_extension_activator.h"
#include "app/filtercontrol/linux/control_socket_filter_manager.h"
#include "app/filtercontrol/linux/desktop_url_opener.h"
#include "app/filtercontrol/linux/qprocess_runner.h"
#include "app/filtercontrol/state_server.h"

#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace halvo::filtercontrol {
namespace {

QString currentUserName()
{
    const passwd *entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

} // namespace

FilterController &FilterController::shared()
{
    static auto *manager = new ControlSocketFilterManager(
        ControlSocketClient(ControlSocketClient::defaultSocketPath()));
    static auto *activator = new ControlSocketExtensionActivator(
        ControlSocketClient(ControlSocketClient::defaultSocketPath()));
    static auto *runner = new QProcessRunner;
    static auto *opener = new DesktopUrlOpener;
    static auto *controller = [] {
        Options options;
        // Empty when pkexec is missing: the runner then reports "not started" and the help
        // page opens instead. The polkit action names the installed binary by its full path.
        options.approvalProgram = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        options.approvalArguments = {QStringLiteral(HALVO_FILTER_BINARY),
                                     QStringLiteral("allow-user"), currentUserName()};
        options.approvalHelpUrl = QUrl::fromLocalFile(QStringLiteral(HALVO_APPROVAL_HELP_FILE));
        return new FilterController(
            Platform{StateServer::shared(), *manager, *activator, *runner, *opener}, options);
    }();
    return *controller;
}

} // namespace halvo::filtercontrol
