// Runs a state server for script tests: state_server_probe PORT ACTIVE(0|1) [DOMAIN…]
// Prints "listening <port>" once bound; runs until killed.
#include "app/filtercontrol/state_server.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Without both PORT and ACTIVE the probe prints its usage and exits with status 2.
    if (args.size() < 3) {
        std::fputs("usage: state_server_probe PORT ACTIVE [DOMAIN...]\n", stderr);
        return 2;
    }
    halvo::filtercontrol::StateServer::Options options;
    options.port = args.at(1).toUShort();
    halvo::filtercontrol::StateServer server(options);
    // Only the exact argument "1" makes the state active; every argument after it is a domain.
    server.update(args.at(2) == QLatin1String("1"), args.mid(3));
    // Queued connections run these callbacks in the application's event loop; the flush lets a
    // script reading the pipe see the port line at once.
    QObject::connect(&server, &halvo::filtercontrol::StateServer::listening, &app,
                     [](quint16 port) {
                         std::printf("listening %u\n", port);
                         std::fflush(stdout);
                     }, Qt::QueuedConnection);
    // A failed bind ends the event loop, so the probe exits with status 1.
    QObject::connect(&server, &halvo::filtercontrol::StateServer::bindFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    server.start();
    return app.exec();
}
