// Installing on Debian: when Halvo counts as the installed package, the exact pkexec command, and
// what pkexec's and apt-get's exit statuses mean to the user.
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/update/linux/debian_install_platform.h"

#include "wait_for.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace halvo::update;
using halvo::ErrorCode;
using halvo::filtercontrol::FakeProcessRunner;
using halvo::filtercontrol::FakeUrlOpener;

// _root stands in for the file system. The fake runner records each command and returns the
// outcome a test sets.
class DebianInstallPlatformTest : public QObject {
    Q_OBJECT

    QTemporaryDir _root;
    // _runner is shared by all rows, so tests clear its recorded runs before use.
    FakeProcessRunner _runner;
    FakeUrlOpener _opener;

    // Builds a small installed tree: an empty usr/bin/halvo file, a bin/halvo symbolic link to it,
    // and a package file list. Every "/usr/bin/halvo" in the list is rewritten to the tree's path.
    DebianInstallPlatform::Options options(const QString &executable, const QByteArray &fileList)
    {
        const QString installed = _root.filePath(QStringLiteral("usr/bin/halvo"));
        QDir().mkpath(QFileInfo(installed).path());
        QFile(installed).open(QIODevice::WriteOnly);
        QDir().mkpath(_root.filePath(QStringLiteral("bin")));
        QFile::link(installed, _root.filePath(QStringLiteral("bin/halvo")));
        QFile list(_root.filePath(QStringLiteral("halvo.list")));
        list.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // A prefix match is also rewritten: "/usr/bin/halvo-filter" becomes the tree's
        // usr/bin/halvo path followed by "-filter".
        list.write(QByteArray(fileList).replace("/usr/bin/halvo", installed.toUtf8()));
        DebianInstallPlatform::Options options;
        // executable is resolved under _root and names the program the platform takes as running.
        options.executable = _root.filePath(executable);
        options.installedExecutable = installed;
        options.packageFileList = list.fileName();
        options.pkexec = QStringLiteral("/usr/bin/pkexec");
        return options;
    }

private slots:
    void knowsWhenItIsTheInstalledPackage_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("fileList");
        QTest::addColumn<bool>("installed");
        // One path per line, directories included, as a package file list holds them.
        const QByteArray packaged("/.\n/usr\n/usr/bin\n/usr/bin/halvo\n/usr/bin/halvo-filter\n");
        QTest::newRow("the package's program") << "usr/bin/halvo" << packaged << true;
        // The link resolves to the listed file, so it counts as the installed package.
        QTest::newRow("through a symbolic link") << "bin/halvo" << packaged << true;
        QTest::newRow("a build tree") << "build/ci/app/shell/halvo" << packaged << false;
        QTest::newRow("a developer install over no package") << "usr/bin/halvo" << QByteArray() << false;
        // After the rewrite no line equals the installed path, so the program is not counted as
        // the package's.
        QTest::newRow("the package ships no such program") << "usr/bin/halvo" << QByteArray("/usr/bin/halvo-filter\n") << false;
    }
    void knowsWhenItIsTheInstalledPackage()
    {
        QFETCH(QString, executable);
        QFETCH(QByteArray, fileList);
        QFETCH(bool, installed);
        DebianInstallPlatform platform(options(executable, fileList), _runner, _opener, [] {});
        QCOMPARE(platform.runsFromInstalledPackage(), installed);
    }

    void installsThroughPkexecAptGet_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("error"); // -1: success
        QTest::newRow("installed") << true << 0 << -1;
        // 126 means Cancelled, 127 PermissionDenied, other non-zero codes and a -1 kill mean Io,
        // and a command that never started means Unavailable.
        QTest::newRow("approval dismissed") << true << 126 << int(ErrorCode::Cancelled);
        QTest::newRow("approval refused") << true << 127 << int(ErrorCode::PermissionDenied);
        QTest::newRow("apt-get failed") << true << 100 << int(ErrorCode::Io);
        QTest::newRow("killed after too long") << true << -1 << int(ErrorCode::Io);
        QTest::newRow("pkexec would not start") << false << -1 << int(ErrorCode::Unavailable);
    }
    void installsThroughPkexecAptGet()
    {
        QFETCH(bool, started);
        QFETCH(int, exitCode);
        QFETCH(int, error);
        // outcome pairs whether the process started with its exit code.
        _runner.outcome = {started, exitCode};
        _runner.runs.clear();
        DebianInstallPlatform platform(options(QStringLiteral("usr/bin/halvo"), {}), _runner, _opener, [] {});
        const QString path = QStringLiteral("/tmp/halvo-update-Ab12/halvo_2.0.0-1_amd64.deb");
        const auto result = halvo::testing::runToEnd(platform.installPackage(path));
        QCOMPARE(_runner.runs.size(), 1);
        // Checks only the first four arguments and the last one, the package path.
        QCOMPARE(_runner.runs.first().mid(0, 4), (QStringList{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes"}));
        QCOMPARE(_runner.runs.first().last(), path);
        QCOMPARE(result.has_value(), error < 0);
        if (error >= 0)
            QCOMPARE(int(result.error().code), error);
    }

    void withoutPkexecNothingRuns()
    {
        auto opts = options(QStringLiteral("usr/bin/halvo"), {});
        // An empty pkexec path makes installPackage fail before any command runs.
        opts.pkexec.clear();
        _runner.runs.clear();
        DebianInstallPlatform platform(opts, _runner, _opener, [] {});
        const auto result = halvo::testing::runToEnd(platform.installPackage(QStringLiteral("/tmp/x.deb")));
        QVERIFY(!result.has_value());
        QVERIFY(_runner.runs.isEmpty());
    }
};

QTEST_GUILESS_MAIN(DebianInstallPlatformTest)
#include "debian_install_platform_test.moc"
