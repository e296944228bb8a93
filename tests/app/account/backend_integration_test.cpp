// The backend client and the account managers against the real backend stand-in (PostgreSQL
// behind it), with faults injected through the stand-in's test controls.

#include "app/account/auth_manager.h"
#include "app/account/friendly_message.h"
#include "app/account/instance_relay.h"
#include "app/account/profile_store.h"
#include "app/account/backend/backend_client.h"
#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/file_session_store.h"
#include "app/sync/mac_presence.h"
#include "app/account/backend/user_id_text.h"

#include "local_backend.h"
#include "log_capture.h"
#include "wait_for.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>

using namespace halvo;
using namespace halvo::account;
using namespace halvo::backend;
using namespace halvo::testing;
using namespace std::chrono_literals;

namespace {

// Every token the stand-in issued to us; none may reach a log.
QStringList tokensSeen;
// initTestCase passes this to the backend once, so every test works with 8-second tokens, and the
// waits below are multiples of it: (8 * 2 + 2) * 1000 = 18000 ms covers two full lifetimes plus
// two seconds of slack.
constexpr int kTokenLifetime = 8; // seconds, for the whole stand-in

// Every margin and delay is set below the 8-second lifetime.
// realtimeStreamEndsWhenTheServerClosesTheChannel starts from these values and sets both margins
// to zero to get a client that never refreshes.
AuthOptions scaledAuthOptions()
{
    // The same rule as in production (refresh ahead of expiry), scaled to 8-second tokens.
    AuthOptions o;
    o.tickInterval = 500ms;
    o.autoRefreshMargin = 4s;
    o.sessionRefreshMargin = 3s;
    o.retryFirstDelay = 50ms;
    o.retryDeadline = 1s;
    return o;
}

// One full client stack per test: a BackendClient that owns a file session store at storePath and
// a fake browser launcher, an AuthManager over its auth client, and a stream of auth events. Two
// App objects built on the same storePath share the stored session, and
// restoresTheStoredSessionAtStart depends on that.
struct App {
    App(const LocalBackend &backend, const QString &storePath, AuthOptions authOptions = scaledAuthOptions())
    {
        // The launcher is moved into the client, so browser is a raw pointer that stays valid only
        // while client lives. Tests read browser->opened to get the authorize URL.
        auto launcher = std::make_unique<FakeBrowserLauncher>();
        browser = launcher.get();
        // The heartbeat and reconnect delays are short so that the realtime reconnection test fits
        // inside its 5 and 8 second waits.
        RealtimeOptions realtime;
        realtime.heartbeatInterval = 1s;
        realtime.reconnectDelays = {200ms, 400ms};
        realtime.joinTimeout = 5s;
        client = std::make_unique<BackendClient>(BackendOptions{backend.url, backend.anonKey, authOptions, realtime},
                                                 std::make_unique<FileSessionStore>(storePath), std::move(launcher));
        auth = std::make_unique<AuthManager>(client->auth());
        // The stream is taken at construction, so takeEvents sees every auth change from the first
        // sign-in on.
        events = client->auth().authStateChanges();
        // Recording on every state change means refreshed tokens also reach tokensSeen, where
        // cleanupTestCase checks them against the captured logs.
        QObject::connect(&client->auth(), &AuthClient::stateChanged, [this] { recordTokens(); });
    }
    // Records one last time, so the session as it stands when the test ends is also checked.
    ~App() { recordTokens(); }

    // Appends both tokens of the current session and does nothing when there is none. Duplicates
    // are removed later in cleanupTestCase.
    void recordTokens()
    {
        if (const auto &s = client->auth().currentSession())
            tokensSeen << s->accessToken << s->refreshToken;
    }
    // Drains the stream without waiting. tryNext yields nothing once the queue is empty, so the
    // list holds only events already delivered, in order.
    QList<AuthChangeEvent> takeEvents()
    {
        QList<AuthChangeEvent> out;
        while (auto e = events->tryNext())
            out.append(e->event);
        return out;
    }
    // Blocks on the sign-in coroutine. Success means a user id is set afterwards, so a failed
    // attempt returns false and leaves its sentence in errorMessage.
    bool signIn(const QString &email, const QString &password)
    {
        QCoro::waitFor(auth->signInWithEmail(email, password));
        recordTokens();
        return auth->userId().has_value();
    }

    FakeBrowserLauncher *browser = nullptr;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<AuthManager> auth;
    std::shared_ptr<EventStream<AuthStateChange>> events;
};

// What one HTTP call returned: the status, the Location header resolved against the request URL,
// and the body.
struct HttpAnswer {
    int status = 0;
    QUrl location;
    QByteArray body;
};

// Makes a synchronous call by running a local event loop until the reply finishes. Redirects are
// not followed, so the caller reads the 302 and its Location itself. A non-empty form also sets
// the urlencoded content type.
HttpAnswer httpCall(const QUrl &url, const QByteArray &verb = "GET", const QByteArray &form = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!form.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, form));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            url.resolved(QUrl::fromEncoded(reply->rawHeader("Location"))), reply->readAll()};
}

// Plays the user on the provider's page: follows the authorize URL to the consent page and
// presses one of its buttons. Returns the halvo: URL the browser is finally sent to.
QUrl driveConsentPage(const QUrl &authorize, const QString &decision, const QString &email)
{
    // The authorize URL must answer with a 302 to the consent page. Any other status returns an
    // empty URL, which then fails the caller's halvo scheme check.
    const HttpAnswer toConsent = httpCall(authorize);
    if (toConsent.status != 302)
        return {};
    const HttpAnswer page = httpCall(toConsent.location);
    // The consent page carries a hidden state field. It is sent back with the decision so the
    // callback can match the POST to this authorization.
    const auto state = QRegularExpression(QStringLiteral("name=\"state\" value=\"([^\"]+)\"")).match(QString::fromUtf8(page.body));
    if (!state.hasMatch())
        return {};
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("state"), state.captured(1));
    form.addQueryItem(QStringLiteral("decision"), decision);
    form.addQueryItem(QStringLiteral("email"), email);
    // The callback path is resolved against the authorize URL, so the POST goes to the same host
    // and port whatever the authorize path was.
    const HttpAnswer done = httpCall(authorize.resolved(QUrl(QStringLiteral("/auth/v1/callback"))), "POST",
                                     form.toString(QUrl::FullyEncoded).toUtf8());
    // Only a redirect carries the final halvo: URL. Any other answer gives an empty URL.
    return done.status == 302 ? done.location : QUrl();
}

// Exit code and decoded stdout and stderr of one run of the halvo binary.
struct ProcessOutcome {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// All tests share one backend started in initTestCase. Each test uses fresh store files and, where
// server state would leak between tests, a fresh user. Order matters only for the last test, which
// stops the backend.
class BackendIntegrationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalBackend> _backend;
    // Holds every store file and socket directory; it is removed together with the test object.
    QTemporaryDir _dir;
    // A single counter numbers store files, socket directories and user emails, so no two of them
    // share a name within a run.
    int _storeSeq = 0;

    QString freshStorePath() { return _dir.filePath(QStringLiteral("store-%1.json").arg(++_storeSeq)); }
    QString newUser()
    {
        const QString email = QStringLiteral("user%1-%2@example.com").arg(QCoreApplication::applicationPid()).arg(++_storeSeq);
        _backend->createUser(email, QStringLiteral("secret-password-1"));
        return email;
    }

    // Runs the built binary from HALVO_BINARY_DIR. It writes input and then closes stdin, so
    // --password-stdin sees the end of its input. A run that takes longer than 60 s is killed.
    ProcessOutcome runHalvo(const QStringList &args, const QByteArray &input, const QProcessEnvironment &env)
    {
        QProcess halvo;
        halvo.setProgram(qEnvironmentVariable("HALVO_BINARY_DIR") + QStringLiteral("/app/shell/halvo"));
        halvo.setArguments(args);
        halvo.setProcessEnvironment(env);
        halvo.start();
        halvo.write(input);
        halvo.closeWriteChannel();
        if (!halvo.waitForFinished(60000))
            halvo.kill();
        return {halvo.exitCode(), QString::fromUtf8(halvo.readAllStandardOutput()),
                QString::fromUtf8(halvo.readAllStandardError())};
    }

    // Writes info as JSON into home and points HALVO_INFO_FILE at it. XDG_DATA_HOME under home
    // keeps the session file inside the temporary directory, where
    // commandLineSignsInWithoutAWindow looks for it.
    QProcessEnvironment cliEnvironment(const QString &home, const QJsonObject &info)
    {
        QFile infoFile(home + QStringLiteral("/info.json"));
        infoFile.open(QIODevice::WriteOnly);
        infoFile.write(QJsonDocument(info).toJson());
        infoFile.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVO_INFO_FILE"), infoFile.fileName());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        return env;
    }

private slots:
    void initTestCase()
    {
        startLogCapture();
        // The token lifetime is set here once, for every test in the class.
        _backend = LocalBackend::start({QStringLiteral("--access-token-lifetime"), QString::number(kTokenLifetime)});
        QVERIFY2(_backend, "the backend stand-in did not start");
    }

    void cleanupTestCase()
    {
        // The same token is recorded many times, on each state change and again in destructors, so
        // duplicates are removed before counting.
        tokensSeen.removeDuplicates();
        if (qEnvironmentVariableIsEmpty("HALVO_TEST_KEYRING")) // the keyring run reads no token files
            QVERIFY(tokensSeen.size() > 4);
        // Checks the captured log output, started in initTestCase, against every recorded token.
        verifyNoSecretsLogged(tokensSeen);
    }

    void signInSucceedsAndFailuresShowTheirSentence()
    {
        App app(*_backend, freshStorePath());
        // A wrong password gives no user and the credentials sentence, and isLoading must be off
        // again after the failure.
        QVERIFY(!app.signIn(_backend->demoEmail, QStringLiteral("wrong password")));
        QCOMPARE(app.auth->errorMessage(), std::optional(kIncorrectCredentials));
        QVERIFY(!app.auth->isLoading());

        // One injected unavailable answer makes the next sign-in fail with the general sentence,
        // not the credentials one. The fault is then used up, so the following attempt succeeds.
        _backend->control(QStringLiteral("/_test/faults/unavailable"), {{"count", 1}});
        QVERIFY(!app.signIn(_backend->demoEmail, _backend->demoPassword));
        QCOMPARE(app.auth->errorMessage(), std::optional(kSignInFailed));

        // The spy is created only now, so it counts the loading changes of the successful attempt
        // alone.
        QSignalSpy loading(app.auth.get(), &AuthManager::isLoadingChanged);
        QVERIFY(app.signIn(_backend->demoEmail, _backend->demoPassword));
        QCOMPARE(app.auth->email(), std::optional(_backend->demoEmail));
        QVERIFY(!app.auth->errorMessage());
        QVERIFY(!app.auth->isLoading());
        QCOMPARE(loading.size(), 2); // on, then off
    }

    void restoresTheStoredSessionAtStart()
    {
        const QString store = freshStorePath();
        QString userId;
        {
            // Scoped so that first is destroyed and only the store file carries the session over
            // to second.
            App first(*_backend, store);
            QVERIFY(first.signIn(_backend->demoEmail, _backend->demoPassword));
            userId = first.auth->userIdText();
        }
        App second(*_backend, store);
        second.auth->startListening();
        QCoro::waitFor(second.auth->restoreSession());
        QCOMPARE(second.auth->userIdText(), userId);
        QCOMPARE(second.auth->email(), std::optional(_backend->demoEmail));
        QVERIFY(!second.auth->isLoading());
        QVERIFY(!second.auth->errorMessage());
    }

    void refreshesShortLivedTokensWithoutEverSigningOut()
    {
        App app(*_backend, freshStorePath());
        app.auth->startListening();
        QVERIFY(app.signIn(_backend->demoEmail, _backend->demoPassword));
        const QString firstToken = app.client->auth().currentSession()->accessToken;
        QSignalSpy userChanges(app.auth.get(), &AuthManager::userIdChanged);
        QTest::qWait((kTokenLifetime * 2 + 2) * 1000); // two lifetimes
        const auto events = app.takeEvents();
        // Over two lifetimes there must be at least two refreshes, no SignedOut and no
        // userIdChanged: a refresh replaces the tokens without the user appearing to change.
        QVERIFY2(events.count(AuthChangeEvent::TokenRefreshed) >= 2, "refreshed ahead of each expiry");
        QVERIFY(!events.contains(AuthChangeEvent::SignedOut));
        QVERIFY(userChanges.isEmpty());
        QVERIFY(app.client->auth().currentSession()->accessToken != firstToken);
        // The token in use is good: RLS lets the user read her own profile.
        auto rows = runToEnd(app.client->rest().select(
            {QStringLiteral("user_profiles"), {QStringLiteral("username")},
             {{QStringLiteral("user_id"), app.auth->userIdText()}}, 1}));
        QVERIFY(rows.has_value());
        QCOMPARE(rows->size(), 1);
    }

    void revokedRefreshTokenSignsOutOnceTheAccessTokenExpired()
    {
        const QString email = newUser();
        App app(*_backend, freshStorePath());
        app.auth->startListening();
        QVERIFY(app.signIn(email, QStringLiteral("secret-password-1")));
        // Revoking the refresh tokens leaves the current access token usable until expiresAt, so
        // the sign-out can only come from the next failed refresh.
        _backend->control(QStringLiteral("/_test/auth/revoke-refresh-tokens"), {{"email", email}});
        qint64 expiresAt = app.client->auth().currentSession()->expiresAt;
        qint64 signedOutAt = 0;
        connect(app.auth.get(), &AuthManager::userIdChanged, this, [&] { signedOutAt = QDateTime::currentSecsSinceEpoch(); });
        // The timeout of 8 + 4 = 12 s allows for the expiry plus the 500 ms ticks and the 1 s
        // retry deadline.
        QTRY_VERIFY_WITH_TIMEOUT(!app.auth->userId(), (kTokenLifetime + 4) * 1000);
        // Both values are epoch seconds. If expiresAt were 1000, a sign-out recorded at 998 would
        // fail this check.
        QVERIFY2(signedOutAt >= expiresAt, "kept the session while its access token still worked");
        // Exactly one SignedOut, even though the refresh is retried until its deadline.
        QCOMPARE(app.takeEvents().count(AuthChangeEvent::SignedOut), 1);
    }

    void browserSignInArrivesThroughTheCallbackHandOver_data()
    {
        // allow must sign in with no message; deny and a provider error must both end with
        // kSignInFailed and no user.
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("message");
        QTest::newRow("allow") << "allow" << QString();
        QTest::newRow("deny") << "deny" << kSignInFailed;
        QTest::newRow("provider error") << "error" << kSignInFailed;
    }
    void browserSignInArrivesThroughTheCallbackHandOver()
    {
        QFETCH(QString, decision);
        App app(*_backend, freshStorePath());
        InstanceRelay relay;
        // Each data row gets its own run-N directory for the socket. The relay forwards each
        // callback to handleCallbackUrl, just as it would for a second launched instance.
        const QString socket = _dir.filePath(QStringLiteral("run-%1/instance.sock").arg(++_storeSeq));
        QVERIFY(relay.listen(socket).has_value());
        connect(&relay, &InstanceRelay::callbackReceived, app.client.get(),
                [&app](const QUrl &url) { app.client->auth().handleCallbackUrl(url); });

        // The coroutine is started but not awaited. It stays pending until the callback arrives,
        // which is why isLoading is already true here.
        auto signIn = app.auth->signInWithOAuth(OAuthProvider::Google);
        QTRY_COMPARE(app.browser->opened.size(), 1);
        QVERIFY(app.auth->isLoading());
        // Consent is given over plain HTTP, and the result is the halvo: URL a browser would pass
        // on to the system.
        const QUrl callback = driveConsentPage(app.browser->opened.first(), decision, _backend->demoEmail);
        QCOMPARE(callback.scheme(), QStringLiteral("halvo"));

        // The binary started with the callback URL as its argument hands it over through
        // HALVO_INSTANCE_SOCKET to the relay, and must exit with code 0.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVO_INSTANCE_SOCKET"), socket);
        QProcess handOver;
        handOver.setProcessEnvironment(env);
        handOver.start(qEnvironmentVariable("HALVO_BINARY_DIR") + QStringLiteral("/app/shell/halvo"),
                       {callback.toString(QUrl::FullyEncoded)});
        QCoro::waitFor(signIn);
        QTRY_COMPARE(handOver.state(), QProcess::NotRunning);
        QCOMPARE(handOver.exitCode(), 0);
        // This sign-in did not go through App::signIn, so its tokens are recorded here.
        app.recordTokens();

        QFETCH(QString, message);
        QVERIFY(!app.auth->isLoading());
        QCOMPARE(app.auth->errorMessageText(), message);
        // An empty expected message stands for success, and only then must a user id be set.
        QCOMPARE(app.auth->userId().has_value(), message.isEmpty());
        if (message.isEmpty()) {
            QCOMPARE(app.auth->email(), std::optional(_backend->demoEmail));
            // The code was used: handing the same callback in again signs in nobody.
            QVERIFY(!app.client->auth().handleCallbackUrl(callback));
        }
    }

    void cancellingTheBrowserSignInShowsNothing()
    {
        App app(*_backend, freshStorePath());
        auto signIn = app.auth->signInWithOAuth(OAuthProvider::Apple);
        QTRY_COMPARE(app.browser->opened.size(), 1);
        // cancelBrowserSignIn must report that a pending browser sign-in existed. The waiting
        // coroutine then ends with no error message and no user.
        QVERIFY(app.client->auth().cancelBrowserSignIn());
        QCoro::waitFor(signIn);
        QVERIFY(!app.auth->isLoading());
        QVERIFY(!app.auth->errorMessage());
        QVERIFY(!app.auth->userId());
    }

    void profileLoadsPhotoRowAndFallbacks()
    {
        App app(*_backend, freshStorePath());
        QVERIFY(app.signIn(_backend->demoEmail, _backend->demoPassword));
        ProfileStore profile(*app.client);
        QCoro::waitFor(profile.load(*app.auth->userId(), app.auth->email()));
        QVERIFY(profile.avatarImage().has_value()); // PNG bytes under .jpg: decoded by content
        QVERIFY(!profile.displayName().isEmpty());
        QVERIFY(profile.displayName() != _backend->demoEmail);
        QVERIFY(profile.handle().startsWith('@'));
        // memberSince may be missing, but in that case memberDays must be missing too.
        QVERIFY(profile.memberSince().has_value() || profile.memberDays() == std::nullopt);

        // A new user has neither a profile row nor a photo, so displayName falls back to the email
        // and handle stays empty.
        const QString email = newUser();
        App other(*_backend, freshStorePath());
        QVERIFY(other.signIn(email, QStringLiteral("secret-password-1")));
        ProfileStore empty(*other.client);
        QCoro::waitFor(empty.load(*other.auth->userId(), other.auth->email()));
        QCOMPARE(empty.displayName(), email); // no row: the fallback name
        QVERIFY(!empty.avatarImage());
        QCOMPARE(empty.handle(), QString());
        // Loaded again without an email, the fallback becomes "You" with initial "Y".
        QCoro::waitFor(empty.load(*other.auth->userId(), std::nullopt));
        QCOMPARE(empty.displayName(), QStringLiteral("You"));
        QCOMPARE(empty.initial(), QStringLiteral("Y"));
    }

    void presenceIsWrittenOncePerSignIn()
    {
        const QString email = newUser();
        App app(*_backend, freshStorePath());
        app.auth->startListening();
        int reports = 0;
        // Stands in for the app's wiring: presence is reported once for each userIdChanged that
        // carries a user. Token refreshes over a whole lifetime must not emit it, so reports stays
        // at 1.
        connect(app.auth.get(), &AuthManager::userIdChanged, this, [&] {
            if (const auto id = app.auth->userId()) {
                ++reports;
                // QCoro::connect runs the report coroutine and calls the empty lambda when it
                // finishes, so the signal handler itself does not wait.
                QCoro::connect(sync::MacPresence::report(app.client->rest(), *id, QStringLiteral("Test Mac")), this, [] {});
            }
        });
        QVERIFY(app.signIn(email, QStringLiteral("secret-password-1")));
        const QString userId = app.auth->userIdText();
        QTRY_COMPARE(_backend->serviceSelect(QStringLiteral("mac_devices?user_id=eq.") + userId).size(), 1);
        QTest::qWait(kTokenLifetime * 1000); // refreshes happen; the user stays the same
        QCOMPARE(reports, 1);
        const QJsonObject row = _backend->serviceSelect(QStringLiteral("mac_devices?user_id=eq.") + userId).first().toObject();
        QCOMPARE(row.value("device_name").toString(), QStringLiteral("Test Mac"));
    }

    void realtimeDeliversChangesAndSurvivesSocketTrouble()
    {
        const QString email = newUser();
        App app(*_backend, freshStorePath());
        QVERIFY(app.signIn(email, QStringLiteral("secret-password-1")));
        const QString userId = app.auth->userIdText();
        // The channel listens to every change type on public.block_sessions, filtered to this
        // user's rows.
        auto channel = app.client->realtime().channel(
            QStringLiteral("mac-sessions-") + userId,
            {PostgresChangeBinding{QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("block_sessions"),
                                   QStringLiteral("user_id=eq.") + userId}});
        auto changes = channel->changes();
        // runToEnd waits until the subscribe step has finished before the phone process inserts a
        // row.
        QVERIFY(runToEnd(channel->subscribe()).has_value());

        // Inserts a row through the client's own REST upsert, with the given focus name.
        auto insert = [&](const QString &focus) {
            return runToEnd(app.client->rest().upsert(
                QStringLiteral("block_sessions"),
                {{"user_id", userId}, {"is_active", true}, {"block_on_mac", true}, {"mac_focus_name", focus}}));
        };
        // The phone simulator (the official client in node) starts a session for this user.
        QProcess phone;
        phone.start(QStringLiteral("node"),
                    {qEnvironmentVariable("HALVO_SOURCE_DIR") + QStringLiteral("/tools/phone/phone.js"), "--url",
                     _backend->url.toString(), "--key", _backend->anonKey, "--email", email, "--password",
                     "secret-password-1", "start", "--focus", "one", "--domains", "x.com"});
        // The phone run may take up to 60 s and must exit with code 0 before its change is
        // awaited.
        QVERIFY(phone.waitForFinished(60000));
        QCOMPARE(phone.exitCode(), 0);
        auto change = runToEnd(changes->next());
        QVERIFY(change.has_value());
        QCOMPARE(change->type, QStringLiteral("INSERT"));
        QCOMPARE(change->record.value("mac_focus_name").toString(), QStringLiteral("one"));

        // A dropped socket ends the stream; the channel comes back by itself.
        _backend->control(QStringLiteral("/_test/realtime/close-sockets"));
        // When the socket closes, the old stream ends with no value, so a new stream is taken from
        // the channel before waiting for it to rejoin.
        QVERIFY(!runToEnd(changes->next()).has_value());
        changes = channel->changes();
        QTRY_COMPARE_WITH_TIMEOUT(channel->state(), ChannelState::Joined, 5000);
        QVERIFY(insert(QStringLiteral("two")).has_value());
        change = runToEnd(changes->next());
        QVERIFY(change.has_value());
        QCOMPARE(change->record.value("mac_focus_name").toString(), QStringLiteral("two"));

        // Unanswered heartbeats: the client closes, reconnects and re-joins.
        QSignalSpy reconnected(&app.client->realtime(), &RealtimeClient::connected);
        // With heartbeats unanswered, the client closes the socket and the stream ends as it did
        // after the drop. Answers are switched back on before the wait, so the reconnect can
        // succeed.
        _backend->control(QStringLiteral("/_test/realtime/heartbeats"), {{"answer", false}});
        QVERIFY(!runToEnd(changes->next()).has_value());
        _backend->control(QStringLiteral("/_test/realtime/heartbeats"), {{"answer", true}});
        changes = channel->changes();
        // 8000 ms leaves room for detecting the missed 1 s heartbeats and for the reconnect delays
        // of 200 and 400 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!reconnected.isEmpty(), 8000);
        QTRY_COMPARE_WITH_TIMEOUT(channel->state(), ChannelState::Joined, 5000);
        QVERIFY(insert(QStringLiteral("three")).has_value());
        change = runToEnd(changes->next());
        QVERIFY(change.has_value());
        QCOMPARE(change->record.value("mac_focus_name").toString(), QStringLiteral("three"));
    }

    void realtimeStreamEndsWhenTheServerClosesTheChannel()
    {
        // No refresh at all: the channel's token runs out and the server closes the channel.
        AuthOptions noRefresh = scaledAuthOptions();
        noRefresh.autoRefreshMargin = 0s;
        noRefresh.sessionRefreshMargin = 0s;
        const QString email = newUser();
        App app(*_backend, freshStorePath(), noRefresh);
        QVERIFY(app.signIn(email, QStringLiteral("secret-password-1")));
        const QString userId = app.auth->userIdText();
        auto channel = app.client->realtime().channel(
            QStringLiteral("mac-sessions-") + userId,
            {PostgresChangeBinding{QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("block_sessions"),
                                   QStringLiteral("user_id=eq.") + userId}});
        auto changes = channel->changes();
        QVERIFY(runToEnd(channel->subscribe()).has_value());
        // With no refresh the 8-second token runs out and the server closes the channel, so next()
        // ends with no value and the channel is Closed.
        QVERIFY(!runToEnd(changes->next()).has_value());
        QCOMPARE(channel->state(), ChannelState::Closed);
    }

    void commandLineSignsInWithoutAWindow()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = cliEnvironment(
            home.path(), {{"SUPABASE_URL", _backend->url.toString()}, {"SUPABASE_ANON_KEY", _backend->anonKey}});
        const bool keyring = !qEnvironmentVariableIsEmpty("HALVO_TEST_KEYRING");
        // The file store writes this file only when no keyring is used, that is when
        // HALVO_TEST_KEYRING is unset.
        const QString sessionFile = home.filePath(QStringLiteral("data/halvo/sb-127-auth-token.json"));

        // The password arrives on stdin. A wrong one must give exit code 1 and the credentials
        // sentence on stderr.
        ProcessOutcome wrong = runHalvo({"login", "--email", _backend->demoEmail, "--password-stdin"}, "nope\n", env);
        QCOMPARE(wrong.exitCode, 1);
        QVERIFY(wrong.err.contains(kIncorrectCredentials));

        ProcessOutcome login = runHalvo({"login", "--email", _backend->demoEmail, "--password-stdin"},
                                        _backend->demoPassword.toUtf8() + "\n", env);
        QCOMPARE(login.exitCode, 0);
        QVERIFY(login.out.contains(_backend->demoEmail));
        QCOMPARE(QFile::exists(sessionFile), !keyring);
        // Without a keyring the command line prints the notice exactly once and then stores the
        // session in the file.
        QCOMPARE(login.err.count(QStringLiteral("No keyring answered")), keyring ? 0 : 1);
        if (!keyring) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(sessionFile).constData(), &st), 0);
            // Only the owner may read and write the session file.
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
            QFile file(sessionFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
            // The file's tokens join tokensSeen for the log check, and the refresh token must
            // never appear on stderr.
            tokensSeen << stored.value("access_token").toString() << stored.value("refresh_token").toString();
            QVERIFY(!login.err.contains(stored.value("refresh_token").toString()));
        }

        ProcessOutcome whoami = runHalvo({"whoami"}, {}, env);
        QCOMPARE(whoami.exitCode, 0);
        QVERIFY(whoami.out.contains(_backend->demoEmail));

        // logout must remove the session file, after which whoami exits with code 1 and prints
        // "Not signed in".
        QCOMPARE(runHalvo({"logout"}, {}, env).exitCode, 0);
        QVERIFY(!QFile::exists(sessionFile));
        ProcessOutcome after = runHalvo({"whoami"}, {}, env);
        QCOMPARE(after.exitCode, 1);
        QVERIFY(after.out.contains(QStringLiteral("Not signed in")));
    }

    void commandLineStopsOnAnInvalidUrl()
    {
        QTemporaryDir home;
        // An info file with a malformed URL must give a non-zero exit code and the URL sentence on
        // stderr.
        ProcessOutcome bad = runHalvo({"whoami"}, {}, cliEnvironment(home.path(), {{"SUPABASE_URL", "not a url"}}));
        QVERIFY(bad.exitCode != 0);
        QVERIFY(bad.err.contains(QStringLiteral("Invalid Supabase URL")));
    }

    // Last: stops the stand-in.
    void offlineSignOutStillSignsOutAndSignInSaysWhy()
    {
        const QString store = freshStorePath();
        App app(*_backend, store);
        app.auth->startListening();
        QVERIFY(app.signIn(_backend->demoEmail, _backend->demoPassword));
        // With the backend stopped, signOut must still clear the user, the email and the store
        // file, even though the server cannot be told.
        _backend->stop();
        QCoro::waitFor(app.auth->signOut());
        QVERIFY(!app.auth->userId());
        QVERIFY(!app.auth->email());
        QVERIFY(!QFile::exists(store));

        // A sign-in against the stopped backend gives kCannotReachServer. The backend stays
        // stopped, which is why this test must run last.
        QVERIFY(!app.signIn(_backend->demoEmail, _backend->demoPassword));
        QCOMPARE(app.auth->errorMessage(), std::optional(kCannotReachServer));
    }
};

QTEST_GUILESS_MAIN(BackendIntegrationTest)
#include "backend_integration_test.moc"
