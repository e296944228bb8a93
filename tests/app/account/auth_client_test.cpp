/*
 * Exercises the account auth client against a loopback HTTP server that plays the auth service,
 * covering password sign-in, restoring a stored session, refresh timing and retries, browser
 * sign-in through callback URLs, sign-out, and two clients that share one store through a lock
 * file. Each test gives the server a handler that returns canned responses. It then builds a
 * Harness or Process that wires a client to a fake session store, a fake browser launcher and a
 * clock it can shift forward by whole seconds. Outcomes are read from the server's recorded
 * requests, the bytes the fake store holds and the events the client announces. Every token handed
 * out through the helpers is added to a shared list, which the last step checks against the
 * captured log.
 */
#include "app/account/backend/auth_client.h"
#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"
#include "app/account/backend/file_session_lock.h"
#include "app/account/backend/pkce.h"

#include "fake_gotrue.h"
#include "log_capture.h"
#include "wait_for.h"
#include "loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace halvo;
using namespace halvo::backend;
using namespace halvo::testing;
using namespace std::chrono_literals;

namespace {

// Access and refresh tokens given to any client during the run; cleanupTestCase checks that none
// of them reached the captured log, so every helper that creates a session appends its tokens
// here.
QStringList secretsSeen;

// One client wired to a fake store, a fake browser and a clock the test can move, subscribed to
// its own events from construction on.
struct Harness {
    explicit Harness(LoopbackHttpServer &server, std::optional<QJsonObject> stored = {}, AuthOptions options = fast())
    {
        // A stored session's tokens are recorded as secrets before the client ever reads them.
        if (stored) {
            store.value = toBytes(*stored);
            secretsSeen << stored->value("access_token").toString() << stored->value("refresh_token").toString();
        }
        // The client's clock is the wall clock plus shift, read on each call, so setting shift to
        // 120 puts the client two minutes ahead at once; the lambda captures this, so it reads the
        // field of this Harness.
        options.nowSecs = [this] { return QDateTime::currentSecsSinceEpoch() + shift; };
        // The client gets http, store and browser, which are declared before auth and so are
        // destroyed after it.
        auth = std::make_unique<AuthClient>(http, server.baseUrl(), QStringLiteral("anon-key"), store, browser, options);
        // Subscribing right after construction is what lets collect see the InitialSession event.
        events = auth->authStateChanges();
    }

    // Shortens every timer so that refresh ticks, retries and back-off pauses all happen within a
    // few hundred milliseconds; tests that need other values start from this and override single
    // fields.
    static AuthOptions fast()
    {
        AuthOptions o;
        o.tickInterval = 50ms;
        o.retryFirstDelay = 20ms;
        o.retryDeadline = 300ms;
        o.refreshPauseFirst = 50ms;
        o.refreshPauseMax = 100ms;
        return o;
    }

    qint64 shift = 0;
    HttpRequester http{5s};
    FakeSessionStore store;
    FakeBrowserLauncher browser;
    std::unique_ptr<AuthClient> auth;
    std::shared_ptr<EventStream<AuthStateChange>> events;
};

// Wraps a session as a 200 JSON answer and records its tokens as secrets; successful token answers
// in this file come from here, RotatingTokens::start or a session passed to Harness.
CannedResponse issue(const QJsonObject &session)
{
    secretsSeen << session.value("access_token").toString() << session.value("refresh_token").toString();
    return json(200, toBytes(session));
}

// Parses what the fake store holds; an empty store gives an empty object, so value() lookups on it
// return undefined instead of failing.
QJsonObject storedJson(const FakeSessionStore &store)
{
    return store.value ? QJsonDocument::fromJson(*store.value).object() : QJsonObject{};
}

// The auth service's refresh rule as the hosted one applies it: a refresh token is good once,
// and one presented again revokes the whole session (reuse detection).
struct RotatingTokens {
    // The only refresh token the fake server accepts next.
    QString current;
    // Once set, every later refresh is refused, whatever token it presents.
    bool revoked = false;
    // Counts every refresh request, accepted or refused, so a test can assert that exactly one
    // reached the server.
    int refreshes = 0;

    // Starts a token chain: the returned session's refresh token becomes the one accepted next.
    QJsonObject start(qint64 expiresIn)
    {
        QJsonObject session = sessionJson(expiresIn);
        current = session.value("refresh_token").toString();
        secretsSeen << session.value("access_token").toString() << current;
        return session;
    }

    // Accepts only the current token while nothing is revoked, then rotates by starting a new
    // chain. Example: start yields T1; a refresh presenting T1 succeeds and rotates to T2; a later
    // refresh presenting T1 again gets the 400, sets revoked, and from then on even T2 is refused.
    CannedResponse answer(const RecordedRequest &request)
    {
        ++refreshes;
        const QString presented = QJsonDocument::fromJson(request.body).object().value("refresh_token").toString();
        if (revoked || presented != current) {
            revoked = true;
            return json(400, R"({"code":"refresh_token_already_used","message":"Invalid Refresh Token: Already Used"})");
        }
        return issue(start(3600));
    }
};

// One halvo process: its own client, clock and handle on the shared lock file.
struct Process {
    // Same short timings as Harness::fast, but the client also takes a FileSessionLock on
    // lockPath; two Processes given the same path and the same store stand for two running
    // programs. Unlike Harness it subscribes to no events, so tests that need them subscribe
    // themselves.
    Process(LoopbackHttpServer &server, FakeSessionStore &store, const QString &lockPath) : lock(lockPath)
    {
        AuthOptions options = Harness::fast();
        options.nowSecs = [this] { return QDateTime::currentSecsSinceEpoch() + shift; };
        options.storeLock = &lock;
        auth = std::make_unique<AuthClient>(http, server.baseUrl(), QStringLiteral("anon-key"), store, browser, options);
    }

    // Each process has its own clock offset, so tests can move one process ahead of the other.
    qint64 shift = 0;
    // Built from lockPath in the member initializer list, before the constructor body takes its
    // address for the options.
    FileSessionLock lock;
    HttpRequester http{5s};
    FakeBrowserLauncher browser;
    std::unique_ptr<AuthClient> auth;
};

} // namespace

// Each private slot is one test; a slot whose name ends in _data supplies the rows for the slot of
// the same name.
class AuthClientTest : public QObject {
    Q_OBJECT

private:
    // Collects the events that arrive within a short while.
    QList<AuthChangeEvent> collect(Harness &h, std::chrono::milliseconds window = 300ms)
    {
        QList<AuthChangeEvent> out;
        // qWait keeps the event loop running, so the client's timers and network replies are
        // handled during the window.
        QTest::qWait(int(window.count()));
        // tryNext only drains what has already arrived and returns empty once the stream has
        // nothing more.
        while (auto e = h.events->tryNext())
            out.append(e->event);
        return out;
    }

private slots:
    // Capture starts before any test, so every log line of the run can be checked.
    void initTestCase() { startLogCapture(); }
    // Runs after all tests, when secretsSeen holds every token handed out.
    void cleanupTestCase() { verifyNoSecretsLogged(secretsSeen); }

    void passwordSignInStoresSessionAndAnnouncesIt()
    {
        const QJsonObject issued = sessionJson(3600);
        LoopbackHttpServer server([&](const RecordedRequest &) { return issue(issued); });
        Harness h(server);
        // The email is typed with a leading space and capitals; the expected lowercase address in
        // the returned session comes from the issued session rather than from the input.
        auto session = runToEnd(h.auth->signInWithPassword(QStringLiteral(" Ada@Example.com"), QStringLiteral("pw")));
        QVERIFY(session.has_value());
        QCOMPARE(session->user.id, QUuid::fromString(kUserId));
        QCOMPARE(session->user.email, std::optional<QString>(QStringLiteral("ada@example.com")));

        const auto request = server.requests.last();
        QCOMPARE(request.url.path(), QStringLiteral("/auth/v1/token"));
        QCOMPARE(request.url.query(), QStringLiteral("grant_type=password"));
        QCOMPARE(request.headers.value("apikey"), QByteArray("anon-key"));
        QCOMPARE(request.headers.value("x-supabase-api-version"), QByteArray("2024-01-01"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // The client does not trim or lowercase the email it sends.
        QCOMPARE(body.value("email").toString(), QStringLiteral(" Ada@Example.com")); // sent exactly as typed
        QVERIFY(body.value("gotrue_meta_security").isObject());

        QCOMPARE(storedJson(h.store).value("refresh_token"), issued.value("refresh_token"));
        // Starting signed out still gives InitialSession first, followed by SignedIn for the new
        // session.
        QCOMPARE(collect(h), (QList{AuthChangeEvent::InitialSession, AuthChangeEvent::SignedIn}));
    }

    void signInFailuresKeepTheServersMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The three body shapes the server may use all map to InvalidInput and keep the server's
        // message; a bodiless 503 gets a generated message, and a 200 whose body has no user
        // counts as a protocol error.
        QTest::newRow("versioned shape") << 400 << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})")
                                         << int(ErrorCode::InvalidInput) << "Invalid login credentials";
        QTest::newRow("legacy shape") << 400 << QByteArray(R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})")
                                      << int(ErrorCode::InvalidInput) << "Invalid login credentials";
        QTest::newRow("oauth shape") << 400 << QByteArray(R"({"error":"invalid_grant","error_description":"Email not confirmed"})")
                                     << int(ErrorCode::InvalidInput) << "Email not confirmed";
        QTest::newRow("503 without body") << 503 << QByteArray() << int(ErrorCode::Unavailable) << "Server answered HTTP 503";
        QTest::newRow("token response without user") << 200 << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":5})")
                                                     << int(ErrorCode::Protocol) << "Invalid token response from the auth server";
    }
    void signInFailuresKeepTheServersMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        LoopbackHttpServer server([&](const RecordedRequest &) { return json(status, body); });
        Harness h(server);
        auto session = runToEnd(h.auth->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("secret-pw")));
        QVERIFY(!session.has_value());
        QTEST(int(session.error().code), "code");
        QTEST(QString::fromStdString(session.error().detail), "message");
        // The store stays empty after any failed sign-in.
        QVERIFY(!h.store.value);
    }

    void unreachableServerIsANetworkError()
    {
        LoopbackHttpServer server;
        // Closing before the client is built leaves baseUrl pointing at a port where nothing
        // listens, so the request fails at the connection.
        server.close();
        Harness h(server);
        auto session = runToEnd(h.auth->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
        QVERIFY(!session.has_value());
        QCOMPARE(session.error().code, ErrorCode::Network);
        QVERIFY(QString::fromStdString(session.error().detail).toLower().contains("network"));
    }

    void restoresAStoredSessionWithoutAnyRequest()
    {
        LoopbackHttpServer server;
        const QJsonObject stored = sessionJson(3600);
        Harness h(server, stored);
        auto session = runToEnd(h.auth->session());
        QVERIFY(session.has_value());
        QCOMPARE(session->accessToken, stored.value("access_token").toString());
        // A session with an hour left is served from the store without any request.
        QVERIFY(server.requests.isEmpty());
        // Restoring gives SignedIn before InitialSession, the reverse of a fresh sign-in.
        QCOMPARE(collect(h), (QList{AuthChangeEvent::SignedIn, AuthChangeEvent::InitialSession}));
    }

    void refreshesAStoredSessionThatIsAboutToExpire()
    {
        const QJsonObject next = sessionJson(3600);
        LoopbackHttpServer server([&](const RecordedRequest &) { return issue(next); });
        // With 60 s left, below both margins named further down, session() waits for a refresh
        // before answering.
        const QJsonObject stored = sessionJson(60);
        Harness h(server, stored);
        auto session = runToEnd(h.auth->session());
        QVERIFY(session.has_value());
        QCOMPARE(session->accessToken, next.value("access_token").toString());
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].url.query(), QStringLiteral("grant_type=refresh_token"));
        QCOMPARE(QJsonDocument::fromJson(server.requests[0].body).object().value("refresh_token"),
                 stored.value("refresh_token"));
        QCOMPARE(storedJson(h.store).value("refresh_token"), next.value("refresh_token"));
        // The refresh is announced before InitialSession.
        QCOMPARE(collect(h), (QList{AuthChangeEvent::TokenRefreshed, AuthChangeEvent::InitialSession}));
    }

    void refreshesByItselfBeforeExpiryAndRotatesTheRefreshToken()
    {
        int refreshes = 0;
        LoopbackHttpServer server([&](const RecordedRequest &) {
            ++refreshes;
            return issue(sessionJson(3600));
        });
        // With 119 s left the client refreshes on its own timer, though nothing calls session().
        Harness h(server, sessionJson(119)); // inside the two-minute margin, outside the 90 s one
        QTRY_COMPARE(refreshes, 1);
        // Ticks after the rotation do not refresh again, because the new session has an hour left.
        QTest::qWait(200);
        QCOMPARE(refreshes, 1);
        const auto events = collect(h);
        QVERIFY(events.contains(AuthChangeEvent::TokenRefreshed));
        QVERIFY(!events.contains(AuthChangeEvent::SignedOut));
    }

    void concurrentCallersShareOneRefresh()
    {
        LoopbackHttpServer server([&](const RecordedRequest &) { return issue(sessionJson(3600)); });
        Harness h(server, sessionJson(30));
        // Both calls start before either is awaited, so the second begins while the first call's
        // refresh is still in flight; 30 s left makes a refresh necessary.
        auto both = [&]() -> QCoro::Task<bool> {
            auto a = h.auth->session();
            auto b = h.auth->session();
            auto ra = co_await a;
            auto rb = co_await b;
            co_return ra.has_value() && rb.has_value() && ra->accessToken == rb->accessToken;
        };
        QVERIFY(QCoro::waitFor(both()));
        // The two callers got the same token from a single token request.
        QCOMPARE(server.requestsTo("/auth/v1/token").size(), 1);
    }

    void networkTroubleKeepsTheSessionEvenPastExpiry()
    {
        // Every refresh attempt gets a 503, so each retry round ends without a new session.
        LoopbackHttpServer server([&](const RecordedRequest &) { return json(503, "{}"); });
        const QJsonObject stored = sessionJson(60);
        Harness h(server, stored);
        auto stillValid = runToEnd(h.auth->session());
        QVERIFY(stillValid.has_value()); // the refresh failed, but the token still works
        QVERIFY(server.requests.size() > 1); // retried

        h.shift = 120; // the access token has now expired
        // Once the access token has expired, session() reports Unavailable, yet the session stays
        // current and stored.
        auto expired = runToEnd(h.auth->session());
        QVERIFY(!expired.has_value());
        QCOMPARE(expired.error().code, ErrorCode::Unavailable);
        QVERIFY(h.auth->currentSession().has_value());
        QCOMPARE(storedJson(h.store).value("refresh_token"), stored.value("refresh_token"));
        QVERIFY(!collect(h).contains(AuthChangeEvent::SignedOut));
    }

    void expiredStoredSessionEndsOnlyWhenTheServerRejectsIt_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("closed"); // nothing listens at the address
        QTest::addColumn<bool>("kept");
        // Status 0 is never sent because closed makes the connection fail. Every row except the
        // last is a failure the client keeps the session through; only a refresh token the server
        // rejects ends it.
        QTest::newRow("server down") << 0 << QByteArray() << true << true;
        QTest::newRow("outage") << 503 << QByteArray("{}") << false << true;
        QTest::newRow("rate limited") << 429 << QByteArray(R"({"message":"Too many requests"})") << false << true;
        QTest::newRow("captive portal page") << 200 << QByteArray("<html>Sign in to the Wi-Fi</html>") << false
                                             << true;
        QTest::newRow("refresh token rejected")
            << 400 << QByteArray(R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token"})") << false
            << false;
    }
    void expiredStoredSessionEndsOnlyWhenTheServerRejectsIt()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, closed);
        QFETCH(bool, kept);
        // The response is built from the row's raw status and body, so the captive portal row can
        // send HTML with a 200.
        LoopbackHttpServer server([&](const RecordedRequest &) { return CannedResponse{status, body, {}}; });
        if (closed)
            server.close();
        const QJsonObject stored = sessionJson(-600); // expired while the app was not running
        Harness h(server, stored);
        auto session = runToEnd(h.auth->session());
        // Every row fails the call itself, whether the session is kept or not.
        QVERIFY(!session.has_value());
        const auto events = collect(h);
        if (kept) {
            // Signed in with the stored session, which waits for the server to refresh it.
            QCOMPARE(h.auth->currentSession()->refreshToken, stored.value("refresh_token").toString());
            QCOMPARE(storedJson(h.store), stored);
            QCOMPARE(events.count(AuthChangeEvent::SignedIn), 1);
            QVERIFY(!events.contains(AuthChangeEvent::SignedOut));
            // The ticker keeps trying; the first answer that works takes over.
            const QJsonObject next = sessionJson(3600);
            // The handler is swapped on the running server; the client's ticker picks up the new
            // answer on its next attempt.
            server.setHandler([&](const RecordedRequest &) { return issue(next); });
            if (closed)
                return; // the port cannot be taken back; the answer case is the outage's
            QTRY_COMPARE(h.auth->currentSession()->refreshToken, next.value("refresh_token").toString());
            QVERIFY(collect(h).contains(AuthChangeEvent::TokenRefreshed));
        } else {
            QVERIFY(!h.auth->currentSession());
            QVERIFY(!h.store.value);
            QCOMPARE(events.count(AuthChangeEvent::SignedOut), 1);
            QVERIFY(!events.contains(AuthChangeEvent::SignedIn));
        }
    }

    void afterAFailedRefreshTheNextWaitsLongerAndCallersDoNotWait()
    {
        LoopbackHttpServer server([&](const RecordedRequest &) { return json(503, "{}"); });
        AuthOptions options = Harness::fast();
        // Pauses long enough to measure: 600 ms after the first failed round, capped at 1200 ms.
        options.refreshPauseFirst = 600ms;
        options.refreshPauseMax = 1200ms;
        Harness h(server, sessionJson(-600), options);
        // The first call runs a full retry round, bounded by the 300 ms retryDeadline, and fails.
        QVERIFY(!runToEnd(h.auth->session()).has_value());
        const qsizetype firstRound = server.requests.size();
        QVERIFY(firstRound > 1);

        // Within the pause: an answer at once, and no request (the ticker waits too).
        QElapsedTimer asked;
        asked.start();
        auto again = runToEnd(h.auth->session());
        QVERIFY(!again.has_value());
        QCOMPARE(again.error().code, ErrorCode::Unavailable);
        // Answering in under 100 ms shows that no network round was awaited.
        QVERIFY(asked.elapsed() < 100);
        // 300 ms is still inside the 600 ms pause, so neither callers nor the ticker send a
        // request.
        QTest::qWait(300);
        QCOMPARE(server.requests.size(), firstRound);

        // After it, the ticker tries again; the pause after that round is twice as long.
        QTRY_VERIFY(server.requests.size() > firstRound);
        QVERIFY(!runToEnd(h.auth->session()).has_value()); // waits for the second round's end
        const qsizetype secondRound = server.requests.size();
        // After the second round the pause becomes 1200 ms, the cap, so 900 ms without requests
        // shows it grew past the first 600 ms.
        QTest::qWait(900); // longer than the first pause
        QCOMPARE(server.requests.size(), secondRound);
        // The failures never drop the session.
        QVERIFY(h.auth->currentSession().has_value());
    }

    void deadRefreshTokenSignsOutOnlyOnceTheAccessTokenExpired()
    {
        LoopbackHttpServer server([&](const RecordedRequest &) {
            return json(400, R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token: Refresh Token Not Found"})");
        });
        // With 100 s left the ticker refreshes at once and the server rejects the token, but the
        // access token still works.
        Harness h(server, sessionJson(100));
        QTRY_VERIFY(!server.requests.isEmpty());
        QTest::qWait(150);
        QVERIFY(h.auth->currentSession().has_value());
        QVERIFY(h.store.value.has_value());

        // 101 s ahead puts expiry one second in the past; only then does the client sign out and
        // clear the store.
        h.shift = 101;
        QTRY_VERIFY(!h.auth->currentSession().has_value());
        QTRY_VERIFY(!h.store.value.has_value());
        const auto events = collect(h);
        QCOMPARE(events.count(AuthChangeEvent::SignedOut), 1);
    }

    void browserSignInExchangesTheCodeOnceWithItsVerifier()
    {
        const QJsonObject issued = sessionJson(3600);
        LoopbackHttpServer server([&](const RecordedRequest &) { return issue(issued); });
        Harness h(server);
        const QUrl redirect(QStringLiteral("halvo://login-callback"));
        auto task = h.auth->signInWithOAuth(OAuthProvider::Google, redirect);
        // Waits until the client has opened the authorize URL in the fake browser.
        QTRY_COMPARE(h.browser.opened.size(), 1);
        const QUrl authorize = h.browser.opened.first();
        QCOMPARE(authorize.path(), QStringLiteral("/auth/v1/authorize"));
        const QUrlQuery query(authorize);
        QCOMPARE(query.queryItemValue("provider"), QStringLiteral("google"));
        QCOMPARE(query.queryItemValue("redirect_to", QUrl::FullyDecoded), QStringLiteral("halvo://login-callback"));
        QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("s256"));

        // The first callback with the code is taken; the same URL again is refused, so the code is
        // exchanged only once.
        QVERIFY(h.auth->handleCallbackUrl(QUrl(QStringLiteral("halvo://login-callback?code=c0de-1"))));
        QVERIFY(!h.auth->handleCallbackUrl(QUrl(QStringLiteral("halvo://login-callback?code=c0de-1"))));
        auto session = runToEnd(task);
        QVERIFY(session.has_value());

        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].url.query(), QStringLiteral("grant_type=pkce"));
        const QJsonObject body = QJsonDocument::fromJson(server.requests[0].body).object();
        QCOMPARE(body.value("auth_code").toString(), QStringLiteral("c0de-1"));
        const QString verifier = body.value("code_verifier").toString();
        // The verifier must hash to the code_challenge sent in the authorize URL, tying the
        // exchange to this attempt.
        QCOMPARE(verifier.size(), 112);
        QCOMPARE(pkce::challengeFor(verifier), query.queryItemValue("code_challenge"));
        QVERIFY(h.store.value.has_value());
    }

    void browserSignInFailsWithTheCallbacksDescription_data()
    {
        QTest::addColumn<QString>("callback");
        QTest::addColumn<QString>("message");
        // Rows put the error in the query, put it only in the fragment, or give no description, in
        // which case the error code itself becomes the message.
        QTest::newRow("query") << "halvo://login-callback?error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid"
                               << "Email link is invalid";
        QTest::newRow("fragment only") << "halvo://login-callback#error=server_error&error_description=Unable%20to%20exchange&sb="
                                       << "Unable to exchange";
        QTest::newRow("error without description") << "halvo://login-callback?error=access_denied" << "access_denied";
    }
    void browserSignInFailsWithTheCallbacksDescription()
    {
        QFETCH(QString, callback);
        LoopbackHttpServer server;
        Harness h(server);
        auto task = h.auth->signInWithOAuth(OAuthProvider::Apple, QUrl(QStringLiteral("halvo://login-callback")));
        QTRY_COMPARE(h.browser.opened.size(), 1);
        // A URL with another scheme is not this attempt's callback and is refused.
        QVERIFY(!h.auth->handleCallbackUrl(QUrl(QStringLiteral("other://login-callback?code=x"))));
        QVERIFY(h.auth->handleCallbackUrl(QUrl(callback)));
        auto session = runToEnd(task);
        QVERIFY(!session.has_value());
        QTEST(QString::fromStdString(session.error().detail), "message");
        QVERIFY(!isWebAuthCancellation(session.error()));
        // A failed callback makes no token request.
        QVERIFY(server.requests.isEmpty());
    }

    void cancellingTheBrowserSignInFailsWithTheCancellationError()
    {
        LoopbackHttpServer server;
        Harness h(server);
        auto task = h.auth->signInWithOAuth(OAuthProvider::Google, QUrl(QStringLiteral("halvo://login-callback")));
        // Cancelling only works once the attempt is registered, so this waits for it.
        QTRY_VERIFY(h.auth->hasPendingBrowserSignIn());
        QVERIFY(h.auth->cancelBrowserSignIn());
        auto session = runToEnd(task);
        QVERIFY(!session.has_value());
        QVERIFY(isWebAuthCancellation(session.error()));
        // After cancelling, a late callback is refused.
        QVERIFY(!h.auth->handleCallbackUrl(QUrl(QStringLiteral("halvo://login-callback?code=late"))));
    }

    void browserSignInWithoutACallbackEndsAtTheTimeout()
    {
        LoopbackHttpServer server;
        AuthOptions options = Harness::fast();
        options.browserSignInTimeout = 300ms;
        Harness h(server, {}, options);
        auto task = h.auth->signInWithOAuth(OAuthProvider::Google, QUrl(QStringLiteral("halvo://login-callback")));
        QTRY_VERIFY(h.auth->hasPendingBrowserSignIn());
        QTest::qWait(100);
        // At 100 ms into a 300 ms timeout the attempt is still pending.
        QVERIFY(h.auth->hasPendingBrowserSignIn());
        // Returns only once the timeout has ended the attempt.
        auto session = runToEnd(task);
        QVERIFY(!session.has_value());
        QVERIFY(isBrowserSignInTimeout(session.error()));
        QVERIFY(!isWebAuthCancellation(session.error()));
        QVERIFY(!h.auth->hasPendingBrowserSignIn());
        QVERIFY(!h.auth->handleCallbackUrl(QUrl(QStringLiteral("halvo://login-callback?code=late"))));
        QVERIFY(server.requests.isEmpty());

        // The timer of an attempt that ended does not end the next one.
        options.browserSignInTimeout = 400ms;
        Harness again(server, {}, options);
        auto first = again.auth->signInWithOAuth(OAuthProvider::Google, QUrl(QStringLiteral("halvo://login-callback")));
        QTRY_VERIFY(again.auth->hasPendingBrowserSignIn());
        QVERIFY(again.auth->cancelBrowserSignIn());
        QVERIFY(isWebAuthCancellation(runToEnd(first).error()));
        QTest::qWait(200);
        // Starts about 200 ms into the first attempt's 400 ms timer, so that timer fires around
        // 200 ms into this attempt, well before this attempt's own 400 ms.
        auto second = again.auth->signInWithOAuth(OAuthProvider::Google, QUrl(QStringLiteral("halvo://login-callback")));
        QTRY_VERIFY(again.auth->hasPendingBrowserSignIn());
        QTest::qWait(300); // the first attempt's timer has fired meanwhile
        QVERIFY(again.auth->hasPendingBrowserSignIn());
        QVERIFY(again.auth->cancelBrowserSignIn());
        QVERIFY(isWebAuthCancellation(runToEnd(second).error()));
    }

    void signOutForgetsTheSessionEvenWhenTheServerIsUnreachable()
    {
        // A 204 with an empty body answers the sign-out request.
        LoopbackHttpServer server([](const RecordedRequest &) { return json(204, {}); });
        const QJsonObject stored = sessionJson(3600);
        {
            Harness h(server, stored);
            QVERIFY(runToEnd(h.auth->signOut()).has_value());
            QCOMPARE(server.requests.size(), 1);
            // The sign-out sends the session's access token as a bearer token and asks only for a
            // local scope.
            QCOMPARE(server.requests[0].url.query(), QStringLiteral("scope=local"));
            QCOMPARE(server.requests[0].headers.value("authorization"),
                     "Bearer " + stored.value("access_token").toString().toUtf8());
            QVERIFY(!h.store.value);
        }
        server.close();
        // A second client restores the same stored session, now with nothing listening.
        Harness h(server, stored);
        auto result = runToEnd(h.auth->signOut());
        // The call reports failure, but the session is dropped locally all the same.
        QVERIFY(!result.has_value());
        QVERIFY(!h.store.value);
        QVERIFY(!h.auth->currentSession());
        QVERIFY(collect(h).contains(AuthChangeEvent::SignedOut));
    }

    // Two clients over one store and one lock file stand for two halvo processes of a user.
    void concurrentRefreshesOfTwoProcessesMakeOneRequest()
    {
        // The lock file lives in a temporary directory removed at the end of the test.
        QTemporaryDir dir;
        RotatingTokens tokens;
        const QJsonObject first = tokens.start(300);
        LoopbackHttpServer server([&](const RecordedRequest &r) {
            CannedResponse answer = tokens.answer(r);
            // The delay keeps the first refresh open long enough for the second process to try
            // too.
            answer.delay = 100ms; // both refreshes are under way at once
            return answer;
        });
        FakeSessionStore store;
        store.value = toBytes(first);
        Process a(server, store, dir.filePath("session.lock"));
        Process b(server, store, dir.filePath("session.lock"));
        // With 300 s left, both processes restore without any request.
        QVERIFY(runToEnd(a.auth->session()).has_value());
        QVERIFY(runToEnd(b.auth->session()).has_value());

        a.shift = b.shift = 250; // 50 s left: both refresh before using the session
        // Both refreshes start before either is awaited.
        auto inA = a.auth->session();
        auto inB = b.auth->session();
        const auto sessionA = runToEnd(std::move(inA));
        const auto sessionB = runToEnd(std::move(inB));
        QVERIFY(sessionA.has_value() && sessionB.has_value());
        // One refresh reached the server and nothing was revoked, so the second process used the
        // rotated token instead of presenting the old one again.
        QCOMPARE(tokens.refreshes, 1);
        QVERIFY(!tokens.revoked);
        QCOMPARE(sessionA->refreshToken, tokens.current);
        QCOMPARE(sessionB->refreshToken, tokens.current);
        QCOMPARE(storedJson(store).value("refresh_token").toString(), tokens.current);
    }

    // What another process rotated is the session now, also when the access token here has
    // expired meanwhile: never a sign-out.
    void tokenRotatedByAnotherProcessIsTakenOver()
    {
        QTemporaryDir dir;
        RotatingTokens tokens;
        const QJsonObject first = tokens.start(300);
        LoopbackHttpServer server([&](const RecordedRequest &r) { return tokens.answer(r); });
        FakeSessionStore store;
        store.value = toBytes(first);
        Process a(server, store, dir.filePath("session.lock"));
        Process b(server, store, dir.filePath("session.lock"));
        QVERIFY(runToEnd(a.auth->session()).has_value());
        QVERIFY(runToEnd(b.auth->session()).has_value());
        // Subscribed before a's next call, so a's reaction to the rotation is captured.
        auto eventsOfA = a.auth->authStateChanges();

        b.shift = 250;
        QVERIFY(runToEnd(b.auth->session()).has_value()); // `halvo whoami` refreshes
        a.shift = 400;                                     // the old access token has expired here
        const auto taken = runToEnd(a.auth->session());
        QVERIFY(taken.has_value());
        QCOMPARE(taken->refreshToken, tokens.current);
        // Only b's refresh reached the server: a took the rotated session from the store instead
        // of refreshing with its stale token, which would have revoked the chain.
        QCOMPARE(tokens.refreshes, 1);
        QVERIFY(!tokens.revoked);
        QList<AuthChangeEvent> seen;
        while (auto e = eventsOfA->tryNext())
            seen.append(e->event);
        QVERIFY(seen.contains(AuthChangeEvent::TokenRefreshed));
        QVERIFY(!seen.contains(AuthChangeEvent::SignedOut));
        QCOMPARE(storedJson(store).value("refresh_token").toString(), tokens.current);
    }

    // `halvo login` in another process while this one is signed out: taken over on request.
    void sessionStoredByAnotherProcessIsAdopted()
    {
        QTemporaryDir dir;
        RotatingTokens tokens;
        LoopbackHttpServer server([&](const RecordedRequest &r) {
            // The password grant starts a new chain; every other request is treated as a refresh.
            return r.url.query() == QLatin1String("grant_type=password") ? issue(tokens.start(3600)) : tokens.answer(r);
        });
        FakeSessionStore store;
        Process running(server, store, dir.filePath("session.lock"));
        Process cli(server, store, dir.filePath("session.lock"));
        auto events = running.auth->authStateChanges();
        // The running process starts signed out because the store is still empty.
        QVERIFY(!runToEnd(running.auth->session()).has_value());
        QVERIFY(runToEnd(cli.auth->signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw"))));
        // adoptStoredSession reads the session that the other process wrote to the shared store.
        QCoro::waitFor(running.auth->adoptStoredSession());
        QVERIFY(running.auth->currentSession());
        QCOMPARE(running.auth->currentSession()->refreshToken, tokens.current);
        QList<AuthChangeEvent> seen;
        while (auto e = events->tryNext())
            seen.append(e->event);
        // InitialSession comes from the empty start and SignedIn from the adoption.
        QCOMPARE(seen, (QList{AuthChangeEvent::InitialSession, AuthChangeEvent::SignedIn}));
    }
};

// Runs the suite with a non-GUI application object, which supplies the event loop the timers and
// network need.
QTEST_GUILESS_MAIN(AuthClientTest)
#include "auth_client_test.moc"
