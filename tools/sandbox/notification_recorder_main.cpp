// notification-recorder: owns org.freedesktop.Notifications on the session bus of
// DBUS_SESSION_BUS_ADDRESS and prints one JSON line per Notify call, flushed at once, after a
// first line {"ready":true}. Exits 1 when the bus or the name cannot be had.

#include "notification_recorder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Writes the object as one compact JSON line and flushes at once, so a process reading the pipe
// sees each line as soon as it is written rather than when the stdout buffer fills.
void printLine(const QJsonObject &object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Each field goes under a JSON key of the same name; replacesId passes through qint64 so the whole
// uint range becomes a JSON number.
QJsonObject toJson(const halvo::sandbox::Notification &n)
{
    return {{"appName", n.appName},
            {"replacesId", qint64(n.replacesId)},
            {"appIcon", n.appIcon},
            {"summary", n.summary},
            {"body", n.body},
            {"actions", QJsonValue::fromVariant(n.actions)},
            {"hints", QJsonObject::fromVariantMap(n.hints)},
            {"timeout", n.timeout}};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a connection nothing can be registered, so the run ends here with exit code 1 and
    // the bus's own error text.
    if (!bus.isConnected()) {
        std::fprintf(stderr, "notification-recorder: no session bus: %s\n", qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    // The recorder lives on main's stack for the whole event loop, so the object exported below
    // stays valid for as long as the bus can call it.
    halvo::sandbox::NotificationRecorder recorder;
    QObject::connect(&recorder, &halvo::sandbox::NotificationRecorder::notified,
                     [](const halvo::sandbox::Notification &n) { printLine(toJson(n)); });
    // The object is exported before the name is claimed, so a client that sees the name appear can
    // call Notify at once; either failure ends the run with exit code 1.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification-recorder: cannot own org.freedesktop.Notifications: %s\n",
                     qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    // The ready line follows both registrations, so a waiting process knows that every Notify sent
    // from now on will be printed.
    printLine({{"ready", true}});
    return app.exec();
}
