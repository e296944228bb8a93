// Drives a FilterController wired to the real filter service, for the namespace tests.
// Reads commands from stdin, one per line:
//   activate | update 0|1 [DOMAIN…] | switchoff | quit
// and prints "state <Status>[ <message>]" on every change of the controller's state. The
// service socket comes from HALVO_FILTER_SOCKET.
#include "app/filtercontrol/filter_controller.h"
#include "app/filtercontrol/linux/control_socket_extension_activator.h"
#include "app/filtercontrol/linux/control_socket_filter_manager.h"
#include "app/filtercontrol/linux/qprocess_runner.h"
#include "app/filtercontrol/state_server.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QSocketNotifier>

#include <cstdio>
#include <iostream>
#include <string>

using namespace halvo::filtercontrol;

namespace {

class NoUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl &) override { return false; }
};

} // namespace

int main(int argc, char **argv)
{
    // cin keeps its own buffer, so in_avail() below sees lines that arrived together.
    std::ios::sync_with_stdio(false);
    QCoreApplication app(argc, argv);
    StateServer stateServer; // never started: the probe only needs its state
    ControlSocketFilterManager manager{ControlSocketClient(ControlSocketClient::defaultSocketPath())};
    ControlSocketExtensionActivator activator{
        ControlSocketClient(ControlSocketClient::defaultSocketPath())};
    QProcessRunner runner;
    NoUrlOpener opener;
    FilterController controller({stateServer, manager, activator, runner, opener}, {});

    QObject::connect(&controller, &FilterController::stateChanged, &app, [&controller] {
        const char *status = QMetaEnum::fromType<FilterController::Status>().valueToKey(
            int(controller.status()));
        const QString message = controller.failureMessage();
        std::printf("state %s%s%s\n", status, message.isEmpty() ? "" : " ", qPrintable(message));
        std::fflush(stdout);
    });

    QSocketNotifier input(0, QSocketNotifier::Read);
    auto execute = [&](const std::string &line) {
        QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const QString command = words.takeFirst();
        if (command == QLatin1String("activate"))
            controller.activate();
        else if (command == QLatin1String("update") && !words.isEmpty())
            controller.update(words.takeFirst() == QLatin1String("1"), words);
        else if (command == QLatin1String("switchoff"))
            controller.switchOff();
        else if (command == QLatin1String("quit"))
            QCoreApplication::quit();
        else
            std::fprintf(stderr, "unknown command: %s\n", line.c_str());
    };
    // Lines that arrive together run back to back, in one turn of the event loop.
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        do {
            if (!std::getline(std::cin, line)) {
                QCoreApplication::quit();
                return;
            }
            execute(line);
        } while (std::cin.rdbuf()->in_avail() > 0);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
