#include "app/account/auth_manager.h"
#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"
#include "app/account/friendly_message.h"
#include "app/account/info_dictionary.h"
#include "app/account/instance_relay.h"
#include "app/account/profile_row.h"
#include "app/account/supabase_manager.h"

#include "fake_gotrue.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <QCoro/QCoroTimer>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace halvo;
using namespace halvo::account;

class AccountPartsTest : public QObject {
    Q_OBJECT

private slots:
    void friendlyMessages_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("sentence");
        // The rows show that matching ignores case and that an invalid-credentials word wins over
        // a network word in the same text; anything unmatched, the empty text included, gets the
        // generic sentence.
        QTest::newRow("server's wrong password") << "Invalid login credentials" << kIncorrectCredentials;
        QTest::newRow("any case") << "INVALID grant" << kIncorrectCredentials;
        QTest::newRow("credentials") << "bad credentials" << kIncorrectCredentials;
        QTest::newRow("invalid beats network") << "network says invalid" << kIncorrectCredentials;
        QTest::newRow("offline") << "The Internet connection appears to be offline." << kCannotReachServer;
        QTest::newRow("client's transport failure") << "Network error: Connection refused" << kCannotReachServer;
        QTest::newRow("hostname") << "A server with the specified hostname could not be found." << kCannotReachServer;
        QTest::newRow("server error") << "Server answered HTTP 503" << kSignInFailed;
        QTest::newRow("empty") << "" << kSignInFailed;
    }
    void friendlyMessages()
    {
        QFETCH(QString, description);
        QTEST(friendlyMessage(description), "sentence");
    }

    void browserSignInWithoutAnAnswerEndsWithItsSentence()
    {
        backend::HttpRequester http;
        backend::FakeSessionStore store;
        backend::FakeBrowserLauncher browser;
        backend::AuthOptions options;
        // The timeout is short so that the unanswered browser sign-in gives up within the test's
        // QTRY wait.
        options.browserSignInTimeout = std::chrono::milliseconds(200);
        backend::AuthClient client(http, QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("key"), store,
                                   browser, options);
        AuthManager auth(client);
        // Starts the sign-in coroutine without awaiting it; the empty continuation drops its
        // result, so the test can watch the loading and error state while it runs.
        QCoro::connect(auth.signInWithOAuth(backend::OAuthProvider::Google), &auth, [] {});
        // Waiting for the pending browser sign-in first makes the isLoading check see the attempt
        // while it is still in progress.
        QTRY_VERIFY(client.hasPendingBrowserSignIn());
        QVERIFY(auth.isLoading());
        QTRY_VERIFY(!auth.isLoading());
        QCOMPARE(auth.errorMessageText(), kBrowserSignInTimedOut);
        QVERIFY(!auth.userId());

        // Cancelled by the user instead: no sentence.
        auth.clearErrorMessage();
        QCoro::connect(auth.signInWithOAuth(backend::OAuthProvider::Google), &auth, [] {});
        QTRY_VERIFY(client.hasPendingBrowserSignIn());
        // The cancel must report that a pending sign-in existed; the error was cleared just
        // before, so the empty sentence afterwards comes from the cancel itself.
        QVERIFY(client.cancelBrowserSignIn());
        QTRY_VERIFY(!auth.isLoading());
        QCOMPARE(auth.errorMessageText(), QString());
    }

    void startWithoutTheServerKeepsTheExpiredStoredSession()
    {
        backend::HttpRequester http;
        backend::FakeSessionStore store;
        // The stored session is already expired, so restoring it would need the server that is not
        // there.
        store.value = testing::toBytes(testing::sessionJson(-600));
        backend::FakeBrowserLauncher browser;
        backend::AuthOptions options;
        // A short retry delay and deadline let the failed refresh give up soon enough for
        // restoreSession to finish.
        options.retryFirstDelay = std::chrono::milliseconds(20);
        options.retryDeadline = std::chrono::milliseconds(200);
        // Nothing listens on the discard port of the loopback address.
        backend::AuthClient client(http, QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("key"), store,
                                   browser, options);
        AuthManager auth(client);
        auth.startListening();
        QCoro::waitFor(auth.restoreSession());
        // The user id text is the upper-case form of kUserId.
        QCOMPARE(auth.userIdText(), testing::kUserId.toUpper());
        QCOMPARE(auth.emailText(), QStringLiteral("ada@example.com"));
        // The store still holds the session, so the failed refresh did not erase it.
        QVERIFY(store.value);
    }

    void endpointFallsBackKeyByKey_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        const BackendEndpoint builtIn = builtInEndpoint();
        QTest::newRow("neither key") << QJsonObject{} << builtIn.urlText << builtIn.apiKey;
        // Each key falls back on its own: an empty or non-string URL takes the built-in URL, while
        // the API key is looked up separately.
        QTest::newRow("empty url") << QJsonObject{{"SUPABASE_URL", ""}} << builtIn.urlText << builtIn.apiKey;
        QTest::newRow("url a number") << QJsonObject{{"SUPABASE_URL", 5}} << builtIn.urlText << builtIn.apiKey;
        QTest::newRow("url only") << QJsonObject{{"SUPABASE_URL", "https://abc.supabase.co"}} << "https://abc.supabase.co" << builtIn.apiKey;
        // The key is kept exactly as given, spaces included.
        QTest::newRow("key only, untrimmed") << QJsonObject{{"SUPABASE_ANON_KEY", " k "}} << builtIn.urlText << " k ";
    }
    void endpointFallsBackKeyByKey()
    {
        QFETCH(QJsonObject, info);
        const BackendEndpoint endpoint = backendEndpoint(InfoDictionary(info));
        QTEST(endpoint.urlText, "url");
        QTEST(endpoint.apiKey, "key");
    }

    void builtInEndpointIsTheLocalStandIn()
    {
        QCOMPARE(builtInEndpoint().urlText, QStringLiteral("http://127.0.0.1:54321"));
        // parseBackendUrl accepts the http and https URLs here and refuses plain text, a bare host
        // and an ftp scheme.
        QVERIFY(parseBackendUrl(builtInEndpoint().urlText));
        QVERIFY(parseBackendUrl("https://abc.supabase.co"));
        QVERIFY(!parseBackendUrl("not a url"));
        QVERIFY(!parseBackendUrl("abc.supabase.co"));
        QVERIFY(!parseBackendUrl("ftp://abc.supabase.co"));
    }

    void infoFileOverridesTheBuildsValues()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("info.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file sets only two keys, yet CFBundleShortVersionString below still comes from the
        // build, so the file overrides values key by key rather than replacing them all.
        file.write(QJsonDocument(QJsonObject{{"SUPABASE_URL", "https://abc.supabase.co"}, {"CFBundleVersion", "42"}}).toJson());
        file.close();
        qputenv("HALVO_INFO_FILE", file.fileName().toUtf8());
        auto info = InfoDictionary::load();
        QVERIFY(info.has_value());
        QCOMPARE(info->stringOr("SUPABASE_URL", {}), QStringLiteral("https://abc.supabase.co"));
        QCOMPARE(info->stringOr("CFBundleVersion", {}), QStringLiteral("42"));
        QVERIFY(!info->stringOr("CFBundleShortVersionString", {}).isEmpty());

        qputenv("HALVO_INFO_FILE", dir.filePath("missing.json").toUtf8());
        QVERIFY(!InfoDictionary::load().has_value());
        // Unset so that later tests read the build's values again.
        qunsetenv("HALVO_INFO_FILE");
    }

    void oneClientForTheWholeProcess()
    {
        QTemporaryDir data;
        // XDG_DATA_HOME points at an empty temporary directory and the info file is unset, so the
        // shared client is built against the built-in endpoint.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qunsetenv("HALVO_INFO_FILE");
        backend::BackendClient &first = SupabaseManager::shared().client();
        QCOMPARE(&SupabaseManager::shared().client(), &first);
        QCOMPARE(first.url(), QUrl(builtInEndpoint().urlText));
    }

    void profileTexts()
    {
        QCOMPARE(handleFor("ada"), QStringLiteral("@ada"));
        QCOMPARE(handleFor(""), QString());
        // The initial is the first grapheme upper-cased: a decomposed é keeps its combining
        // accent, an emoji stays whole, and an empty name gives "H".
        QCOMPARE(initialFor(QStringLiteral("élodie")), QStringLiteral("É"));
        QCOMPARE(initialFor(QStringLiteral("e\u0301lodie")), QStringLiteral("E\u0301")); // one grapheme, two code points
        QCOMPARE(initialFor(QStringLiteral("\U0001F600 smile")), QStringLiteral("\U0001F600"));
        QCOMPARE(initialFor(QString()), QStringLiteral("H"));
    }

    void memberSinceParsesWithoutFractions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        // Only a zone designator (Z or an offset) with whole seconds parses; fractions, a missing
        // zone, a bare date and words do not.
        QTest::newRow("Z") << "2024-05-01T10:00:00Z" << true;
        QTest::newRow("offset") << "2024-05-01T12:00:00+02:00" << true;
        QTest::newRow("fraction") << "2024-05-01T10:00:00.123456+00:00" << false;
        QTest::newRow("no zone") << "2024-05-01T10:00:00" << false;
        QTest::newRow("date only") << "2024-05-01" << false;
        QTest::newRow("word") << "yesterday" << false;
    }
    void memberSinceParsesWithoutFractions()
    {
        QFETCH(QString, text);
        const auto parsed = parseMemberSince(text);
        QTEST(parsed.has_value(), "parses");
        // Both accepted rows name the same instant, since 12:00 at +02:00 is 10:00 UTC.
        if (parsed)
            QCOMPARE(*parsed, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    }

    void memberDaysCountsWholeLocalDays()
    {
        const QDateTime since = QDateTime(QDate(2024, 5, 1), QTime(10, 0)); // local
        QCOMPARE(wholeDaysBetween(since, since.addSecs(3600)), 0);
        // A day counts only once the same local clock time is reached: 09:59 the next day is still
        // 0, 10:00 is 1, and June 1 is 31, since May has 31 days.
        QCOMPARE(wholeDaysBetween(since, QDateTime(QDate(2024, 5, 2), QTime(9, 59))), 0);
        QCOMPARE(wholeDaysBetween(since, QDateTime(QDate(2024, 5, 2), QTime(10, 0))), 1);
        QCOMPARE(wholeDaysBetween(since, QDateTime(QDate(2024, 6, 1), QTime(11, 0))), 31);
    }

    void profileRowDecoding()
    {
        // An empty display name stays a present empty string, a JSON null username and a missing
        // creation date read as absent, and unknown keys are ignored.
        auto row = decodeProfileRow(QJsonObject{{"display_name", ""}, {"username", QJsonValue()}, {"other", 1}});
        QVERIFY(row.has_value());
        QCOMPARE(row->displayName, std::optional<QString>(QString("")));
        QVERIFY(!row->username);
        QVERIFY(!row->createdAt);
        // A username of the wrong type fails the whole row rather than dropping just that field.
        QVERIFY(!decodeProfileRow(QJsonObject{{"username", 3}}).has_value());
    }

    void callbackHandOverReachesTheRunningInstance()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("run/instance.sock");
        // With nothing listening at the path, handing over fails.
        QVERIFY(!InstanceRelay::handOver(path, QUrl("halvo://login-callback?code=x")).has_value());

        InstanceRelay relay;
        QVERIFY(relay.listen(path).has_value());
        // listen creates the missing run directory and leaves it unreadable to group and others.
        QCOMPARE(QFileInfo(path).absoluteDir().exists(), true);
        QCOMPARE(QFile::permissions(QFileInfo(path).absolutePath()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        InstanceRelay second;
        QVERIFY(!second.listen(path).has_value()); // one instance only

        QSignalSpy received(&relay, &InstanceRelay::callbackReceived);
        const QUrl url("halvo://login-callback?code=abc&x=%20y");
        // handOver blocks until the relay has read the line, so it runs in another process.
        QProcess helper;
        // The app binary, started with the callback URL as its only argument, acts as the second
        // instance.
        helper.setProgram(QString::fromLocal8Bit(qgetenv("HALVO_BINARY_DIR")) + "/app/shell/halvo");
        helper.setArguments({url.toString(QUrl::FullyEncoded)});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HALVO_INSTANCE_SOCKET", path);
        helper.setProcessEnvironment(env);
        helper.start();
        QTRY_COMPARE(received.size(), 1);
        // The URL arrives intact, percent-encoded space and all.
        QCOMPARE(received.first().first().toUrl(), url);
        QTRY_COMPARE(helper.state(), QProcess::NotRunning);
        QCOMPARE(helper.exitCode(), 0);
    }

    void logoutIsHandedToTheRunningInstance()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("run/instance.sock");
        // With no instance listening, a sign-out request fails with Unavailable.
        QCOMPARE(InstanceRelay::requestSignOut(path).error().code, ErrorCode::Unavailable);

        InstanceRelay relay;
        QVERIFY(relay.listen(path).has_value());
        QSignalSpy received(&relay, &InstanceRelay::callbackReceived);
        int signOuts = 0;
        // The instance answers only once its sign-out has finished, later than the request.
        relay.setSignOutHandler([&signOuts]() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(200));
            ++signOuts;
        });

        QProcess logout;
        logout.setProgram(QString::fromLocal8Bit(qgetenv("HALVO_BINARY_DIR")) + "/app/shell/halvo");
        logout.setArguments({"logout"});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HALVO_INSTANCE_SOCKET", path);
        logout.setProcessEnvironment(env);
        logout.start();
        // The timeout is generous because the process waits out the 200 ms handler on top of its
        // own start-up.
        QTRY_COMPARE_WITH_TIMEOUT(logout.state(), QProcess::NotRunning, 15000);
        QCOMPARE(logout.exitCode(), 0);
        QCOMPARE(logout.readAllStandardOutput(), QByteArray("Signed out\n"));
        QCOMPARE(signOuts, 1);
        QCOMPARE(received.size(), 0); // not taken for a sign-in callback
    }

    // An instance that hangs (its queue is full, it never accepts) still counts as running, and
    // finding that out does not wait for it.
    void aHungInstanceIsNotReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("instance.sock");
        // A raw listening socket that never calls accept plays the hung instance.
        const int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(hung, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(hung, 0), 0);
        std::vector<int> queued;
        for (int i = 0; i < 64; ++i) {
            // Clients are non-blocking, so a connect against the full queue fails at once instead
            // of waiting; at most 64 are tried.
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            queued.push_back(client);
            if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                break; // the queue is full
        }
        InstanceRelay relay;
        const auto listening = relay.listen(path);
        // listen gives up with Unavailable rather than taking over the path.
        QVERIFY(!listening.has_value());
        QCOMPARE(listening.error().code, ErrorCode::Unavailable);
        QVERIFY(QFileInfo::exists(path)); // the hung one keeps its socket
        for (int fd : queued)
            ::close(fd);
        ::close(hung);
    }

    // The socket's directory keeps others out only if it is really ours and private.
    void socketDirectoryMustBePrivateAndOurOwn()
    {
        QTemporaryDir dir;
        // A link planted where the directory should be is refused, and its target left alone.
        const QString target = dir.filePath("target");
        QVERIFY(QDir().mkdir(target));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QFile::link(target, dir.filePath("linked")));
        InstanceRelay linked;
        QVERIFY(!linked.listen(dir.filePath("linked/instance.sock")).has_value());
        // The target's other-read bit is still set, so nothing was changed through the link.
        QVERIFY(QFile::permissions(target) & QFile::ReadOther);

        // A directory of ours that others may read is narrowed to the owner.
        const QString open = dir.filePath("open");
        QVERIFY(QDir().mkdir(open));
        QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther));
        InstanceRelay narrowed;
        QVERIFY(narrowed.listen(open + "/instance.sock").has_value());
        // Group read and execute and other read are cleared on the existing directory.
        QCOMPARE(QFile::permissions(open) & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther),
                 QFile::Permissions());

        // Someone else's directory is refused (needs root to make one).
        if (::getuid() == 0) {
            const QString foreign = dir.filePath("foreign");
            QVERIFY(QDir().mkdir(foreign));
            // chown hands the directory to a user and group id other than the test's own.
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
            InstanceRelay refused;
            QVERIFY(!refused.listen(foreign + "/instance.sock").has_value());
        }
    }

    void aStaleSocketFileIsReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("instance.sock");
        {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        InstanceRelay relay;
        // An ordinary file, not a socket, sits at the path; listen replaces it and succeeds.
        QVERIFY(relay.listen(path).has_value());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which the QTRY waits and the
// coroutines need for their event loop.
QTEST_GUILESS_MAIN(AccountPartsTest)
#include "account_parts_test.moc"
