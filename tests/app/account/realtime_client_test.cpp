/*
 * Drives a RealtimeClient against a loopback Phoenix server, with an AuthClient on a loopback HTTP
 * server supplying its tokens. Each test builds a fresh Harness, opens the user's sessions
 * channel, subscribes, and then checks both the frames the server recorded and the change stream
 * the channel hands out. Short heartbeat, reconnect and join-timeout settings let socket loss,
 * silent heartbeats and token refresh play out within a few hundred milliseconds. Every token a
 * test creates goes into secretsSeen, so the final step can check that none of them reached the
 * captured log.
 */
#include "app/account/backend/auth_client.h"
#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"
#include "app/account/backend/realtime_channel.h"
#include "app/account/backend/realtime_client.h"

#include "fake_gotrue.h"
#include "log_capture.h"
#include "loopback_http_server.h"
#include "loopback_phoenix_server.h"
#include "wait_for.h"

#include <QTest>
#include <QUrlQuery>

using namespace halvo;
using namespace halvo::backend;
using namespace halvo::testing;
using namespace std::chrono_literals;

namespace {

// Must equal the "realtime:" prefix plus the name sessionsChannel passes, because the tests
// address server pushes and look up join frames by this exact topic.
const QString kTopic = QStringLiteral("realtime:mac-sessions-") + kUserId.toUpper();
// Collects every access and refresh token issued during the run, across all tests; cleanupTestCase
// checks the captured log against it.
QStringList secretsSeen;

// Members are destroyed in reverse order of declaration, so realtime goes before authClient, which
// it holds by reference, and authClient goes before the http, store and browser it was given.
struct Harness {
    explicit Harness(std::optional<QJsonObject> stored = {}, LoopbackHttpServer::Handler auth = {})
        : authServer(std::move(auth))
    {
        // With a stored session, the AuthClient starts signed in; without one, the realtime client
        // falls back to the anon key.
        if (stored) {
            store.value = toBytes(*stored);
            secretsSeen << stored->value("access_token").toString() << stored->value("refresh_token").toString();
        }
        AuthOptions authOptions;
        // A short auth tick lets a refresh that falls due happen within the wait of a QTRY macro.
        authOptions.tickInterval = 50ms;
        authClient = std::make_unique<AuthClient>(http, authServer.baseUrl(), QStringLiteral("anon-key"), store,
                                                  browser, authOptions);
        RealtimeOptions options;
        // At 150 ms, two heartbeats fit into the 400 ms wait of the heartbeat test, and a missing
        // reply is noticed within a QTRY timeout.
        options.heartbeatInterval = 150ms;
        // The two reconnect delays add up to 90 ms, so the 200 ms waits in the tests cover every
        // reconnect attempt.
        options.reconnectDelays = {30ms, 60ms};
        // A 500 ms join timeout makes the "no reply" row of subscribeFails end quickly.
        options.joinTimeout = 500ms;
        realtime = std::make_unique<RealtimeClient>(phoenix.baseUrl(), QStringLiteral("anon-key"), *authClient, options);
    }

    std::unique_ptr<RealtimeChannel> sessionsChannel()
    {
        // The binding filters block_sessions rows to the upper-cased user id, and the join
        // payload's filter is checked against exactly this string.
        return realtime->channel(QStringLiteral("mac-sessions-") + kUserId.toUpper(),
                                 {PostgresChangeBinding{QStringLiteral("*"), QStringLiteral("public"),
                                                        QStringLiteral("block_sessions"),
                                                        QStringLiteral("user_id=eq.") + kUserId.toUpper()}});
    }

    LoopbackPhoenixServer phoenix;
    LoopbackHttpServer authServer;
    HttpRequester http{5s};
    FakeSessionStore store;
    FakeBrowserLauncher browser;
    std::unique_ptr<AuthClient> authClient;
    std::unique_ptr<RealtimeClient> realtime;
};

} // namespace

class RealtimeClientTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { startLogCapture(); }
    void cleanupTestCase() { verifyNoSecretsLogged(secretsSeen); }

    // Checks the socket URL parameters and the join frame, then pushes two changes and expects
    // only the second to come out of the stream.
    void subscribesAndDeliversOnlyChangesOfItsBindings()
    {
        Harness h;
        auto channel = h.sessionsChannel();
        auto changes = channel->changes();
        QVERIFY(runToEnd(channel->subscribe()).has_value());
        QCOMPARE(channel->state(), ChannelState::Joined);

        const QUrlQuery query(h.phoenix.requestUrls.first());
        QCOMPARE(h.phoenix.requestUrls.first().path(), QStringLiteral("/realtime/v1/websocket"));
        QCOMPARE(query.queryItemValue("apikey"), QStringLiteral("anon-key"));
        QCOMPARE(query.queryItemValue("vsn"), QStringLiteral("2.0.0"));
        const auto join = h.phoenix.framesWithEvent("phx_join").first();
        QCOMPARE(join.topic, kTopic);
        // A join frame carries its own ref as its join ref; the reconnect test depends on that ref
        // changing between joins.
        QCOMPARE(join.joinRef, join.ref);
        QCOMPARE(join.payload["access_token"].toString(), QStringLiteral("anon-key")); // nobody signed in
        const QJsonObject binding = join.payload["config"].toObject()["postgres_changes"].toArray().first().toObject();
        QCOMPARE(binding["filter"].toString(), QStringLiteral("user_id=eq.") + kUserId.toUpper());

        h.phoenix.pushChange(kTopic, {9}, {{"id", "other"}});
        h.phoenix.pushChange(kTopic, {1001}, {{"id", "mine"}}, QStringLiteral("UPDATE"));
        // The stream yields the second push first, which shows that the first push was dropped
        // rather than queued.
        auto change = runToEnd(changes->next());
        QVERIFY(change.has_value());
        QCOMPARE(change->record["id"].toString(), QStringLiteral("mine"));
        QCOMPARE(change->type, QStringLiteral("UPDATE"));
        QCOMPARE(change->table, QStringLiteral("block_sessions"));
        // The 50 ms wait gives a wrongly delivered first push time to arrive before tryNext checks
        // that the stream is empty.
        QTest::qWait(50);
        QVERIFY(!changes->tryNext());
    }

    // An empty reply object marks the row where the server never answers the join, so the join
    // timeout produces the error.
    void subscribeFails_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("error reply") << QJsonObject{{"status", "error"}, {"response", QJsonObject{{"reason", "Invalid JWT"}}}}
                                     << "Invalid JWT";
        QTest::newRow("bindings not echoed") << QJsonObject{{"status", "ok"}, {"response", QJsonObject{{"postgres_changes",
                                              QJsonArray{QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "other"}, {"id", 1}}}}}}}
                                             << "mismatch between server and client bindings for postgres changes";
        QTest::newRow("no reply") << QJsonObject{} << "Subscribing to the channel timed out";
    }
    void subscribeFails()
    {
        QFETCH(QJsonObject, reply);
        Harness h;
        if (reply.isEmpty())
            h.phoenix.answerJoins = false;
        else
            h.phoenix.joinReply = reply;
        auto channel = h.sessionsChannel();
        auto changes = channel->changes();
        auto result = runToEnd(channel->subscribe());
        QVERIFY(!result.has_value());
        QTEST(QString::fromStdString(result.error().detail), "message");
        // A failed subscribe must also end the stream taken before it, so next resolves empty
        // rather than hanging.
        QVERIFY(!runToEnd(changes->next()).has_value()); // the stream ended
        QCOMPARE(channel->state(), ChannelState::Errored);
    }

    void serverCloseEndsTheStreamForGood()
    {
        Harness h;
        auto channel = h.sessionsChannel();
        auto changes = channel->changes();
        QVERIFY(runToEnd(channel->subscribe()).has_value());
        QTest::ignoreMessage(QtWarningMsg, qPrintable("The server closed channel " + kTopic));
        h.phoenix.closeChannel(kTopic);
        QVERIFY(!runToEnd(changes->next()).has_value());
        QCOMPARE(channel->state(), ChannelState::Closed);
        // 200 ms is longer than both reconnect delays together, so a rejoin would already have
        // shown up as a second phx_join.
        QTest::qWait(200);
        QCOMPARE(h.phoenix.framesWithEvent("phx_join").size(), 1); // not re-joined
    }

    // Each changes() stream ends when the socket is lost, so the test takes a second stream to
    // receive changes after the rejoin.
    void lostSocketEndsTheStreamAndRejoinsWithAFreshJoinRef()
    {
        Harness h;
        auto channel = h.sessionsChannel();
        auto first = channel->changes();
        QVERIFY(runToEnd(channel->subscribe()).has_value());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Realtime connection lost \\(\\d+\\)$"));
        h.phoenix.dropAllSockets();
        QVERIFY(!runToEnd(first->next()).has_value());

        auto second = channel->changes();
        QTRY_COMPARE(h.phoenix.connections, 2);
        QTRY_COMPARE(channel->state(), ChannelState::Joined);
        const auto joins = h.phoenix.framesWithEvent("phx_join");
        QCOMPARE(joins.size(), 2);
        QVERIFY(joins[0].joinRef != joins[1].joinRef);
        h.phoenix.pushChange(kTopic, {1001}, {{"id", "after"}});
        auto change = runToEnd(second->next());
        QVERIFY(change.has_value());
        QCOMPARE(change->record["id"].toString(), QStringLiteral("after"));
    }

    void unansweredHeartbeatClosesAndReconnects()
    {
        Harness h;
        auto channel = h.sessionsChannel();
        QVERIFY(runToEnd(channel->subscribe()).has_value());
        QTRY_VERIFY(!h.phoenix.framesWithEvent("heartbeat").isEmpty());
        // The 400 ms wait spans more than two heartbeat intervals; answered heartbeats must leave
        // the single connection alone.
        QTest::qWait(400);
        QCOMPARE(h.phoenix.connections, 1); // answered heartbeats keep the socket

        h.phoenix.muteHeartbeats = true;
        // Once heartbeats go unanswered, the client closes the socket and connects again, which
        // the server counts as a second connection.
        QTRY_COMPARE(h.phoenix.connections, 2);
        h.phoenix.muteHeartbeats = false;
        QTRY_COMPARE(channel->state(), ChannelState::Joined);
        // Exactly one open socket shows that the unanswered socket was closed and not left open
        // next to the new one.
        QVERIFY(QTest::qWaitFor([&] { return h.phoenix.openSockets() == 1; }));
    }

    void freshTokensReachJoinedChannels()
    {
        QStringList issued;
        // The stored session expires 119 seconds from now; the auth server answers each refresh
        // with a new one-hour session and records its access token.
        Harness h(sessionJson(119), [&](const RecordedRequest &) {
            const QJsonObject s = sessionJson(3600);
            issued << s["access_token"].toString();
            secretsSeen << s["access_token"].toString() << s["refresh_token"].toString();
            return json(200, toBytes(s));
        });
        auto channel = h.sessionsChannel();
        QVERIFY(runToEnd(channel->subscribe()).has_value());
        QTRY_COMPARE(issued.size(), 1); // the two-minute margin refreshes it
        // The refreshed token reaches the already joined channel as an access_token frame, without
        // a new join.
        QTRY_COMPARE(h.phoenix.framesWithEvent("access_token").size(), 1);
        QCOMPARE(h.phoenix.framesWithEvent("access_token").first().payload["access_token"].toString(), issued.first());

        h.phoenix.dropAllSockets();
        QTRY_COMPARE(h.phoenix.framesWithEvent("phx_join").size(), 2);
        // After the socket is dropped, the rejoin must carry the refreshed token and not the one
        // stored at start.
        QCOMPARE(h.phoenix.framesWithEvent("phx_join").last().payload["access_token"].toString(), issued.first());
    }

    void resubscribingAfterALostSocketConnectsOnce()
    {
        // What the session sync does when its stream ends: unsubscribe, wait, then a new channel.
        Harness h;
        auto channel = h.sessionsChannel();
        auto changes = channel->changes();
        QVERIFY(runToEnd(channel->subscribe()).has_value());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Realtime connection lost"));
        h.phoenix.dropAllSockets();
        QVERIFY(!runToEnd(changes->next()).has_value());
        // Unsubscribing after the stream has ended must still complete, so the caller can wait on
        // it before the next channel.
        QCoro::waitFor(channel->unsubscribe());
        QTest::qWait(200); // both reconnect delays pass while the old channel still exists
        channel.reset();

        auto again = h.sessionsChannel();
        QVERIFY(runToEnd(again->subscribe()).has_value());
        QTest::qWait(200);
        QCOMPARE(again->state(), ChannelState::Joined);
        // Two connections in total mean that the old channel's pending reconnect and the new
        // subscribe did not each open a socket.
        QCOMPARE(h.phoenix.connections, 2);
        QCOMPARE(h.phoenix.openSockets(), 1);
    }

    // Leaving sends a single phx_leave and ends the stream; dropping the only channel then closes
    // the socket.
    void unsubscribeLeavesAndTheLastChannelClosesTheSocket()
    {
        Harness h;
        auto channel = h.sessionsChannel();
        auto changes = channel->changes();
        QVERIFY(runToEnd(channel->subscribe()).has_value());
        QCoro::waitFor(channel->unsubscribe());
        QCOMPARE(channel->state(), ChannelState::Closed);
        QCOMPARE(h.phoenix.framesWithEvent("phx_leave").size(), 1);
        QVERIFY(!runToEnd(changes->next()).has_value());
        channel.reset();
        QTRY_COMPARE(h.phoenix.openSockets(), 0);
        // 150 ms is one heartbeat interval; the count staying at one shows the client does not
        // reconnect after closing on purpose.
        QTest::qWait(150);
        QCOMPARE(h.phoenix.connections, 1);
    }
};

QTEST_GUILESS_MAIN(RealtimeClientTest)
#include "realtime_client_test.moc"
