// The notifier and the wake source against stand-in services on a private bus daemon.
#include "app/sync/linux/dbus_user_notifier.h"
#include "app/sync/linux/logind_wake_source.h"
#include "tools/sandbox/notification_recorder.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QtTest>

using namespace halvo::sync;
using halvo::sandbox::Notification;
using halvo::sandbox::NotificationRecorder;

namespace {

// Filled by captureWarnings while notifierWithoutAServiceStaysSilent has it installed as the
// message handler.
QStringList capturedWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Only debug and info messages are dropped; warnings, criticals and fatal messages are all
    // kept.
    if (type != QtDebugMsg && type != QtInfoMsg)
        capturedWarnings << message;
}

} // namespace

// Counts PrepareForSleep from any sender: once it has seen a signal, so has every other
// receiver on the same connection (deliveries are queued in arrival order).
class SignalCounter final : public QObject {
    Q_OBJECT
public:
    int seen = 0;

public Q_SLOTS:
    // The bool parameter makes the slot's SLOT signature match the signal's single boolean
    // argument.
    void count(bool) { ++seen; }
};

class DBusServicesTest : public QObject {
    Q_OBJECT

    QProcess daemon;
    // The address printed by the private dbus-daemon. Every connection in these tests goes to that
    // bus instead of the user's session bus.
    QString address;

    // Qt shares named connections, so asking twice for the same name returns the same connection.
    // cleanupTestCase therefore disconnects by name.
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(address, name); }

    static void emitPrepareForSleep(QDBusConnection &bus, bool goingToSleep)
    {
        // Sent with no destination, so it reaches every connection with a matching rule, and the
        // sender is whichever connection sends it.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << goingToSleep;
        // A failing QVERIFY marks the test failed but returns only from this helper.
        QVERIFY(bus.send(signal));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // --print-address=1 writes the bus address to standard output, and --nofork keeps the
        // daemon as this child process so that terminate stops it.
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(daemon.waitForStarted(), "dbus-daemon is missing");
        // Lets the event loop run until the address line arrives or the default timeout passes.
        QTRY_VERIFY(daemon.canReadLine());
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
    }

    void cleanupTestCase()
    {
        for (const char *name : {"client", "desktop", "login1", "impostor"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
        daemon.terminate();
        daemon.waitForFinished();
    }

    void notifierSendsNotifyToTheDesktopService()
    {
        QDBusConnection desktop = connect(QStringLiteral("desktop"));
        QVERIFY(desktop.isConnected());
        NotificationRecorder recorder;
        QVERIFY(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));

        // The notifier sends over the client connection, and the recorder receives the calls
        // because the desktop connection owns the notifications name.
        DBusUserNotifier notifier(connect(QStringLiteral("client")));
        notifier.notify(QStringLiteral("Session started"), QStringLiteral("Stay with what matters."));
        notifier.notify(QStringLiteral("Session ended"), QStringLiteral("Your sites are unblocked."));
        // Waits until both calls have arrived; the checks below also require them in the order
        // sent.
        QTRY_COMPARE(recorder.received.size(), size_t(2));
        const Notification &first = recorder.received.front();
        QCOMPARE(first.appName, "Halvo");
        // 0 replaces no earlier notification, and -1 leaves the timeout to the server.
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, "Session started");
        QCOMPARE(first.body, "Stay with what matters.");
        QCOMPARE(first.hints.value("sound-name").toString(), "message-new-instant");
        QCOMPARE(first.timeout, -1);
        QCOMPARE(recorder.received.back().summary, "Session ended");

        // Releasing the name and object leaves no notifications service for the next test
        // function, which reuses the client connection.
        desktop.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        desktop.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    void notifierWithoutAServiceStaysSilent()
    {
        capturedWarnings.clear();
        // Keeps the previous handler so it can be restored once the check is done.
        const auto previous = qInstallMessageHandler(captureWarnings);
        DBusUserNotifier notifier(connect(QStringLiteral("client")));
        notifier.notify(QStringLiteral("Session started"), QStringLiteral("body"));
        // A round trip on the same connection: any error reply to the Notify has arrived by now.
        QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("GetId"));
        // connect returns the same named client connection the notifier uses, so this reply comes
        // after anything the bus sent back for Notify.
        QCOMPARE(connect(QStringLiteral("client")).call(ping).type(), QDBusMessage::ReplyMessage);
        // Runs any queued handling of an error reply before the previous handler is restored.
        QCoreApplication::processEvents();
        qInstallMessageHandler(previous);
        QCOMPARE(capturedWarnings, QStringList{});
    }

    void wakeSourceFiresOnResumeFromLogindOnly()
    {
        // Two separate connections, and only login1 owns org.freedesktop.login1, so the sender
        // tells its signals apart from the impostor's.
        QDBusConnection login1 = connect(QStringLiteral("login1"));
        QDBusConnection impostor = connect(QStringLiteral("impostor"));
        QVERIFY(login1.registerService(QStringLiteral("org.freedesktop.login1")));

        QDBusConnection client = connect(QStringLiteral("client"));
        LogindWakeSource wake(client);
        QVERIFY(wake.isListening());
        QSignalSpy woke(&wake, &WakeSource::woke);
        SignalCounter all;
        // An empty service name matches PrepareForSleep from any sender, which gives a total to
        // wait on.
        QVERIFY(client.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                               &all, SLOT(count(bool))));

        // One signal from a non-owner, one going to sleep and one resuming; only the last may make
        // woke fire.
        emitPrepareForSleep(impostor, false);
        emitPrepareForSleep(login1, true);
        emitPrepareForSleep(login1, false);
        QTRY_COMPARE(all.seen, 3);
        QCoreApplication::processEvents();
        QCOMPARE(woke.size(), 1);
    }
};

QTEST_GUILESS_MAIN(DBusServicesTest)
#include "dbus_services_test.moc"
