/*
 * Tests the session stores: the file store on its own, the keyring store, and
 * KeyringOrFileSessionStore, which uses the keyring and falls back to or migrates from the file.
 * File tests check the permission bits on disk with stat and set the umask to zero while saving,
 * so that the modes come from the store itself. Warnings are counted in the captured log by
 * substring, as differences from a count taken before the action, because the log collects lines
 * from every test. The two keyring tests are exclusive, selected by the HALVO_TEST_KEYRING
 * variable.
 */
#include "app/account/backend/fake_session_store.h"
#include "app/account/backend/file_session_store.h"
#include "app/account/backend/keychain_session_store.h"
#include "app/account/backend/keyring_or_file_session_store.h"

#include "log_capture.h"
#include "wait_for.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace halvo;
using namespace halvo::backend;
using namespace halvo::testing;

namespace {

mode_t modeOf(const QString &path)
{
    // The struct starts zeroed, so if stat fails the function returns 0 and any mode comparison
    // fails.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // 07777 keeps the permission bits together with setuid, setgid and sticky, e.g. 0100600
    // becomes 0600.
    return st.st_mode & 07777;
}

int warningsAbout(const QString &what)
{
    int n = 0;
    // capturedLogs returns every line since startLogCapture, so callers compare against a count
    // taken earlier.
    for (const QString &line : capturedLogs())
        if (line.contains(what))
            ++n;
    return n;
}

} // namespace

class SessionStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { startLogCapture(); }

    void fileStoreIsReadableOnlyByTheUser()
    {
        QTemporaryDir dir;
        // The "halvo" subdirectory does not exist yet, so the first save must create it, and its
        // mode is checked as well.
        const QString path = dir.filePath("halvo/sb-127-auth-token.json");
        FileSessionStore store(path);
        // A missing file is a successful load with no value, not an error.
        QCOMPARE(runToEnd(store.load()).value(), std::optional<QByteArray>());
        ::umask(0);
        QVERIFY(runToEnd(store.save("first")).has_value());
        QVERIFY(runToEnd(store.save("second")).has_value());
        ::umask(022);
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
        QCOMPARE(runToEnd(store.load()).value(), std::optional<QByteArray>("second"));
        // No ".new" file remains after the saves, so the temporary file was renamed over the
        // target or removed.
        QVERIFY(!QFile::exists(path + ".new"));
        QVERIFY(runToEnd(store.remove()).has_value());
        QVERIFY(!QFile::exists(path));
    }

    void withoutKeyringTheFileIsUsedWithOneWarning()
    {
        QTemporaryDir dir;
        auto keyring = std::make_unique<FakeSessionStore>();
        keyring->failing = true;
        KeyringOrFileSessionStore store(std::move(keyring), std::make_unique<FileSessionStore>(dir.filePath("s.json")));
        const int before = warningsAbout("No keyring answered");
        QVERIFY(runToEnd(store.save("session")).has_value());
        QCOMPARE(runToEnd(store.load()).value(), std::optional<QByteArray>("session"));
        QVERIFY(runToEnd(store.save("again")).has_value());
        // The warning is logged once, even though the keyring fails on both saves and the load.
        QCOMPARE(warningsAbout("No keyring answered") - before, 1);
        QCOMPARE(modeOf(dir.filePath("s.json")), mode_t(0600));
    }

    void aLeftoverFileMovesIntoTheKeyring()
    {
        QTemporaryDir dir;
        auto file = std::make_unique<FileSessionStore>(dir.filePath("s.json"));
        QVERIFY(runToEnd(file->save("old")).has_value());
        auto keyring = std::make_unique<FakeSessionStore>();
        FakeSessionStore *keyringView = keyring.get();
        KeyringOrFileSessionStore store(std::move(keyring), std::move(file));
        QCOMPARE(runToEnd(store.load()).value(), std::optional<QByteArray>("old"));
        // Loading moves the old file's contents into the keyring and then deletes the file.
        QCOMPARE(keyringView->value, std::optional<QByteArray>("old"));
        QVERIFY(!QFile::exists(dir.filePath("s.json")));
    }

    // Runs only inside a session bus with an unlocked keyring (see with_keyring.sh).
    void keyringStoreRoundTrips()
    {
        if (qEnvironmentVariableIsEmpty("HALVO_TEST_KEYRING"))
            QSKIP("no keyring in this run; the keyring variant of this test runs under with_keyring.sh");
        const int before = warningsAbout("No keyring answered");
        QTemporaryDir dir;
        // The pid in the key keeps separate test runs from sharing a keyring entry.
        const QString key = QStringLiteral("sb-test-%1-auth-token").arg(QCoreApplication::applicationPid());
        KeyringOrFileSessionStore store(std::make_unique<KeychainSessionStore>(QStringLiteral("halvo-test"), key),
                                        std::make_unique<FileSessionStore>(dir.filePath("s.json")));
        QCOMPARE(runToEnd(store.load()).value(), std::optional<QByteArray>());
        QVERIFY(runToEnd(store.save("in the keyring")).has_value());
        QVERIFY(!QFile::exists(dir.filePath("s.json")));
        // A second KeychainSessionStore on the same service and key reads the entry directly,
        // bypassing the combined store.
        KeychainSessionStore direct(QStringLiteral("halvo-test"), key);
        QCOMPARE(runToEnd(direct.load()).value(), std::optional<QByteArray>("in the keyring"));
        QVERIFY(runToEnd(store.remove()).has_value());
        QCOMPARE(runToEnd(direct.load()).value(), std::optional<QByteArray>());
        QCOMPARE(warningsAbout("No keyring answered"), before);
    }

    void noSessionBusMeansNoKeyring()
    {
        if (!qEnvironmentVariableIsEmpty("HALVO_TEST_KEYRING"))
            QSKIP("a keyring answers in this run");
        KeychainSessionStore keyring(QStringLiteral("halvo-test"), QStringLiteral("k"));
        auto loaded = runToEnd(keyring.load());
        QVERIFY(!loaded.has_value());
        QCOMPARE(loaded.error().code, ErrorCode::Unavailable);
    }
};

QTEST_GUILESS_MAIN(SessionStoreTest)
#include "session_store_test.moc"
