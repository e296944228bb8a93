/*
 * Checks Relocation::ensureInApplications through FakeRelocationPlatform. The platform's journal
 * records each remove, copy, run, open and terminate call in order, and its alerts list keeps
 * every alert shown. Installed and development runs return Continue, at most running the
 * quarantine tool on the fixed path. Otherwise an alert offers the move, which removes the old
 * copy, copies the bundle, strips quarantine, opens the new copy and terminates only when the
 * relaunch completes. A failed remove or copy adds a critical alert and terminates. The last two
 * tests drive LinuxRelocationPlatform against real paths.
 */
#include "app/shell/fakes/fake_relocation_platform.h"
#include "app/shell/linux/linux_relocation_platform.h"
#include "app/shell/relocation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace halvo::shell;
using Outcome = Relocation::Outcome;

class RelocationTest : public QObject {
    Q_OBJECT
private slots:
    void installedRunStripsQuarantineOfTheFixedPath();
    void installedRunWithNothingAtTheFixedPathDoesNothing();
    void developmentRunSkipsTheCheck();
    void quitFromTheAlertCopiesNothing();
    void moveReplacesTheOldCopyAndRelaunchesIt();
    void failedRemovalOrCopyShowsTheFailureAlert_data();
    void failedRemovalOrCopyShowsTheFailureAlert();
    void quarantineToolThatCannotStartIsIgnored();
    void withoutQuarantineToolNothingRuns();

    // These two tests use the Linux platform directly, without the fake.
    void linuxPlatformKnowsInstalledAndDevelopmentRuns();
    void linuxPlatformReplacesTheInstalledCopy();
};

void RelocationTest::installedRunStripsQuarantineOfTheFixedPath()
{
    FakeRelocationPlatform platform;
    // The bundle is inside the applications folder but not at the fixed path. This still returns
    // Continue, and quarantine is stripped from the fixed path, not from the bundle.
    platform.bundle = "/Applications/Tools/Other.app";
    platform.existing = {"/Applications/Halvo.app"};
    QCOMPARE(Relocation(platform).ensureInApplications(), Outcome::Continue);
    QCOMPARE(platform.journal,
             QStringList{"run /usr/bin/xattr -dr com.apple.quarantine /Applications/Halvo.app"});
    QVERIFY(platform.alerts.isEmpty());
}

void RelocationTest::installedRunWithNothingAtTheFixedPathDoesNothing()
{
    FakeRelocationPlatform platform;
    // The bundle is at the fixed path, but platform.existing is empty, so nothing is found there
    // and no tool runs.
    platform.bundle = "/Applications/Halvo.app";
    QCOMPARE(Relocation(platform).ensureInApplications(), Outcome::Continue);
    QVERIFY(platform.journal.isEmpty());
}

void RelocationTest::developmentRunSkipsTheCheck()
{
    FakeRelocationPlatform platform;
    // A development run returns Continue with nothing recorded and no alert shown.
    platform.developmentRun = true;
    QCOMPARE(Relocation(platform).ensureInApplications(), Outcome::Continue);
    QVERIFY(platform.journal.isEmpty());
    QVERIFY(platform.alerts.isEmpty());
}

void RelocationTest::quitFromTheAlertCopiesNothing()
{
    FakeRelocationPlatform platform;
    // Index 1 picks the second button, Quit, so the journal holds only terminate.
    platform.alertChoice = 1;
    QCOMPARE(Relocation(platform).ensureInApplications(), Outcome::Terminating);
    QCOMPARE(platform.journal, QStringList{"terminate"});
    QCOMPARE(platform.alerts.size(), 1);
    const Alert &alert = platform.alerts.first();
    QCOMPARE(alert.style, AlertStyle::Warning);
    QCOMPARE(alert.message, "Move Halvo to Applications");
    QCOMPARE(alert.informativeText,
             "To block sites on your Mac, Halvo must run from your Applications folder. Move it "
             "there now and Halvo will reopen automatically.");
    // The extra parentheses stop the comma in the braced list from splitting the QCOMPARE macro
    // arguments.
    QCOMPARE(alert.buttons, (QStringList{"Move to Applications", "Quit"}));
}

void RelocationTest::moveReplacesTheOldCopyAndRelaunchesIt()
{
    FakeRelocationPlatform platform;
    // With no alertChoice set, the move goes ahead. The old copy exists at the fixed path, so it
    // is removed before the bundle is copied.
    platform.existing = {"/Applications/Halvo.app"};
    QCOMPARE(Relocation(platform).ensureInApplications(), Outcome::Terminating);
    const QStringList untilOpened{
        "remove /Applications/Halvo.app",
        "copy /Users/me/Downloads/Halvo.app /Applications/Halvo.app",
        "run /usr/bin/xattr -dr com.apple.quarantine /Applications/Halvo.app",
        "open /Applications/Halvo.app"};
    QCOMPARE(platform.journal, untilOpened);
    // This instance ends only once the relaunch has been attempted.
    QVERIFY(platform.pendingCompletion);
    // Calling the stored completion stands for the relaunch finishing, and only then is terminate
    // appended.
    platform.pendingCompletion();
    QCOMPARE(platform.journal, untilOpened + QStringList{"terminate"});
}

void RelocationTest::failedRemovalOrCopyShowsTheFailureAlert_data()
{
    QTest::addColumn<bool>("removeFails");
    QTest::addColumn<QStringList>("journal");
    // When the remove fails, the copy is never tried. When the copy fails, the remove has already
    // happened. In both rows no run or open follows, and terminate comes last.
    QTest::newRow("old copy cannot be removed")
        << true << QStringList{"remove /Applications/Halvo.app", "terminate"};
    QTest::newRow("copy fails") << false
                                << QStringList{"remove /Applications/Halvo.app",
                                               "copy /Users/me/Downloads/Halvo.app "
                                               "/Applications/Halvo.app",
                                               "terminate"};
}

void RelocationTest::failedRemovalOrCopyShowsTheFailureAlert()
{
    QFETCH(bool, removeFails);
    QFETCH(QStringList, journal);
    FakeRelocationPlatform platform;
    platform.existing = {"/Applications/Halvo.app"};
    platform.removeFails = removeFails;
    // Exactly one of the two steps fails in each row.
    platform.copyFails = !removeFails;
    QCOMPARE(Relocation(platform).ensureInApplications(), Outcome::Terminating);
    QCOMPARE(platform.journal, journal);
    // Two alerts: the move offer first, then the failure alert checked below.
    QCOMPARE(platform.alerts.size(), 2);
    const Alert &failure = platform.alerts.last();
    QCOMPARE(failure.style, AlertStyle::Critical);
    QCOMPARE(failure.message, "Couldn't move Halvo");
    QCOMPARE(failure.informativeText,
             "Please quit Halvo, drag it into Applications yourself, then open it from there.");
    QCOMPARE(failure.buttons, QStringList{"Quit"});
}

void RelocationTest::quarantineToolThatCannotStartIsIgnored()
{
    FakeRelocationPlatform platform;
    platform.bundle = "/Applications/Halvo.app";
    platform.existing = {"/Applications/Halvo.app"};
    // The tool fails to start, yet the journal still holds the one run attempt and the result
    // stays Continue.
    platform.toolStarts = false;
    QCOMPARE(Relocation(platform).ensureInApplications(), Outcome::Continue);
    QCOMPARE(platform.journal.size(), 1);
}

void RelocationTest::withoutQuarantineToolNothingRuns()
{
    FakeRelocationPlatform platform;
    // With the tool path cleared, stripQuarantine records nothing even though the path exists.
    platform.fixedPaths.quarantineTool.clear();
    platform.existing = {"/Applications/Halvo.app"};
    Relocation(platform).stripQuarantine("/Applications/Halvo.app");
    QVERIFY(platform.journal.isEmpty());
}

void RelocationTest::linuxPlatformKnowsInstalledAndDevelopmentRuns()
{
    // The options are the applications prefix, the fixed install path, the build folder and the
    // running program's path; here the running program is the installed one.
    LinuxRelocationPlatform installed({"/usr/local", "/usr/local/bin/halvo", "/src/build/dev",
                                       "/usr/local/bin/halvo"});
    // The prefix comes back with a trailing slash, so a startsWith check like the one below
    // matches only whole folder names.
    QCOMPARE(installed.paths().applicationsPrefix, "/usr/local/");
    QVERIFY(installed.bundlePath().startsWith(installed.paths().applicationsPrefix));
    QVERIFY(!installed.isDevelopmentRun());
    // No quarantine tool is configured here, so stripQuarantine does nothing on this platform.
    QVERIFY(installed.paths().quarantineTool.isEmpty());

    LinuxRelocationPlatform development({"/usr/local", "/usr/local/bin/halvo", "/src/build/dev",
                                         "/src/build/dev/app/shell/halvo"});
    QVERIFY(development.isDevelopmentRun());
    // A sibling folder whose name merely starts like the build folder is not the build tree.
    LinuxRelocationPlatform sibling({"/usr/local", "/usr/local/bin/halvo", "/src/build/dev",
                                     "/src/build/dev2/halvo"});
    QVERIFY(!sibling.isDevelopmentRun());
}

void RelocationTest::linuxPlatformReplacesTheInstalledCopy()
{
    QTemporaryDir dir;
    const QString downloaded = dir.filePath("Downloads/halvo");
    const QString installed = dir.filePath("prefix/bin/halvo");
    QVERIFY(QDir().mkpath(dir.filePath("Downloads")));
    QVERIFY(QDir().mkpath(dir.filePath("prefix/bin")));
    // Writes new into the downloaded file and old into the installed one, so the content read back
    // shows which file was copied.
    for (const auto &[path, content] : {std::pair{downloaded, "new"}, std::pair{installed, "old"}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    LinuxRelocationPlatform platform({dir.filePath("prefix"), installed, dir.filePath("build"),
                                      downloaded});
    QVERIFY(platform.fileExists(installed));
    QVERIFY(platform.removeItem(installed));
    QVERIFY(!platform.fileExists(installed));
    QVERIFY(platform.copyItem(downloaded, installed));
    QFile copy(installed);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("new"));
    QVERIFY(QFile::exists(downloaded)); // the source stays
    // copyItem reports failure when the source does not exist.
    QVERIFY(!platform.copyItem(dir.filePath("missing"), dir.filePath("prefix/bin/other")));
}

QTEST_MAIN(RelocationTest)
#include "relocation_test.moc"
