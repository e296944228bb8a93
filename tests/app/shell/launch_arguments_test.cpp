// What `halvo` makes of its arguments before anything starts.
#include "app/shell/launch_arguments.h"

#include <QtTest>

using halvo::shell::LaunchRequest;
using Mode = LaunchRequest::Mode;

// Registers Mode with the meta-type system so that it can be a QTest data column, filled by
// addColumn and read back by QFETCH.
Q_DECLARE_METATYPE(LaunchRequest::Mode)

class LaunchArgumentsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the arguments (the program name is not among them), the mode they should
    // yield and the address kept, written fully encoded, or "" when none is kept.
    void parses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain launch") << QStringList{} << Mode::Desktop << "";
        QTest::newRow("sign-in redirect") << QStringList{"halvo://login-callback?code=abc"} << Mode::Desktop
                                          << "halvo://login-callback?code=abc";
        // An unparseable or host-less halvo address falls back to a plain launch, while a foreign
        // scheme is a usage error.
        QTest::newRow("malformed address: a plain launch") << QStringList{"halvo:%%zz"} << Mode::Desktop << "";
        QTest::newRow("address without host: a plain launch") << QStringList{"halvo:login"} << Mode::Desktop << "";
        QTest::newRow("headless") << QStringList{"--headless"} << Mode::Headless << "";
        // Any extra argument after --headless or --version turns the request into Usage.
        QTest::newRow("headless with more") << QStringList{"--headless", "x"} << Mode::Usage << "";
        QTest::newRow("version") << QStringList{"--version"} << Mode::Version << "";
        QTest::newRow("version with more") << QStringList{"--version", "x"} << Mode::Usage << "";
        QTest::newRow("two addresses") << QStringList{"halvo://open", "halvo://open"} << Mode::Usage << "";
        QTest::newRow("another scheme") << QStringList{"https://example.com"} << Mode::Usage << "";
        QTest::newRow("unknown option") << QStringList{"--verbose"} << Mode::Usage << "";
        QTest::newRow("login") << QStringList{"login", "--email", "a@b.c"} << Mode::Command << "";
    }

    void parses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Mode, mode);
        QFETCH(QString, address);
        const LaunchRequest request = halvo::shell::parseLaunchArguments(arguments);
        QCOMPARE(request.mode, mode);
        // Rows without an address expect "", the encoded form of an empty QUrl.
        QCOMPARE(request.address.toString(QUrl::FullyEncoded), address);
        if (mode == Mode::Command) {
            QCOMPARE(request.command, arguments.first());
            QCOMPARE(request.commandArguments, arguments.mid(1));
        }
    }
};

QTEST_GUILESS_MAIN(LaunchArgumentsTest)
#include "launch_arguments_test.moc"
