/*
 * Checks the presence row and the device-name helpers. makeRow upper-cases the user UUID and turns
 * the local time into a UTC timestamp without fractional seconds, and its JSON has exactly three
 * keys. chooseDeviceName takes the PRETTY_HOSTNAME value parsed by prettyNameFromMachineInfo. It
 * falls back to the host name when that value is empty, and to Mac when both are.
 */
#include "app/sync/device_name.h"
#include "app/sync/mac_presence.h"

#include <QTest>
#include <QTimeZone>

using namespace halvo::sync;

class MacPresenceTest : public QObject {
    Q_OBJECT

private slots:
    void rowCarriesUpperCaseUserAndWholeSecondsInUtc()
    {
        const QUuid user = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
        // 09:15:30.789 at UTC+1 becomes 08:15:30Z: one hour back, with the milliseconds cut.
        const QDateTime now(QDate(2025, 3, 7), QTime(9, 15, 30, 789), QTimeZone(3600));
        const MacPresence::Row row = MacPresence::makeRow(user, QStringLiteral("Ada's Laptop"), now);
        QCOMPARE(row.user_id, QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
        QCOMPARE(row.last_seen, QStringLiteral("2025-03-07T08:15:30Z"));
        const QJsonObject json = row.toJson();
        QCOMPARE(json.keys(), (QStringList{"device_name", "last_seen", "user_id"}));
        QCOMPARE(json.value("device_name").toString(), QStringLiteral("Ada's Laptop"));
    }

    void deviceNameFallsBackToHostNameThenMac_data()
    {
        QTest::addColumn<QByteArray>("machineInfo");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("name");
        // The surrounding quotes are removed, and the backslash-escaped quotes inside become plain
        // quotes.
        QTest::newRow("pretty name, quoted") << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Desk\\\"\"\n") << "ada-desk" << "Ada's \"Desk\"";
        QTest::newRow("pretty name, bare") << QByteArray("PRETTY_HOSTNAME=Studio\n") << "host" << "Studio";
        QTest::newRow("empty pretty name") << QByteArray("PRETTY_HOSTNAME=\n") << "ada-desk" << "ada-desk";
        QTest::newRow("no file content") << QByteArray() << "ada-desk" << "ada-desk";
        QTest::newRow("nothing at all") << QByteArray() << "" << "Mac";
    }
    void deviceNameFallsBackToHostNameThenMac()
    {
        QFETCH(QByteArray, machineInfo);
        QFETCH(QString, hostName);
        QTEST(chooseDeviceName(prettyNameFromMachineInfo(machineInfo), hostName), "name");
    }

    void currentDeviceNameIsNeverEmpty()
    {
        // waitFor blocks until the coroutine finishes. The real name on this machine is unknown,
        // so only non-emptiness is checked.
        QVERIFY(!QCoro::waitFor(currentDeviceName()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(MacPresenceTest)
#include "mac_presence_test.moc"
