// The sync engine over the real backend client, against loopback REST and realtime servers.
#include "app/sync/backend_session_source.h"
#include "app/sync/fakes/fake_blocking_sink.h"
#include "app/sync/fakes/fake_user_notifier.h"
#include "app/sync/fakes/fake_wake_source.h"
#include "app/sync/session_sync_manager.h"

#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"

#include "loopback_http_server.h"
#include "loopback_phoenix_server.h"

#include <QtTest>
#include <QUrlQuery>

using namespace halvo;
using namespace halvo::backend;
using namespace halvo::sync;
using namespace halvo::testing;
using namespace std::chrono_literals;

namespace {

// The user id and its upper-case text form; the realtime topic and the REST filters are expected
// to carry the text form.
const QUuid kUser(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
const QString kUserText = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const QString kTopic = QStringLiteral("realtime:mac-sessions-") + kUserText;
// One blocking row with two domains and a focus name, served as the REST answer when a test wants
// the user shown as blocking.
const QByteArray kBlocking = R"([{"id":"11111111-2222-4333-8444-555555555555","block_on_mac":true,
    "start_time":"2025-03-07T09:00:00.123+00:00","mac_blocked_domains":["x.com","y.com"],"mac_focus_name":"Work"}])";

} // namespace

class SessionSyncBackendTest : public QObject {
    Q_OBJECT

    struct Harness {
        Harness()
        {
            // Every REST request gets status 200 and whatever answer holds at that moment, so a
            // test changes the backend's rows by assigning answer.
            rest.setHandler([this](const RecordedRequest &) { return json(200, answer); });
            RealtimeOptions options;
            options.joinTimeout = 2s;
            realtime = std::make_unique<RealtimeClient>(phoenix.baseUrl(), QStringLiteral("anon-key"), auth, options);
            restClient = std::make_unique<RestClient>(http, rest.baseUrl(), QStringLiteral("anon-key"), auth);
            // The source reads through the REST client and listens through the realtime client;
            // the manager drives the source together with the fakes for blocking, notifying and
            // waking.
            source = std::make_unique<BackendSessionSource>(*restClient, *realtime);
            manager = std::make_unique<SessionSyncManager>(
                SessionSyncManager::Services{*source, sink, notifier, wake},
                SessionSyncManager::Options{1h, 20ms});
        }

        ~Harness()
        {
            // The cancelled realtime loop leaves and drops its channel on the way out; with no
            // channel left the client closes its socket. Let that finish before the clients go.
            manager.reset();
            // QTRY keeps processing events until the server reports no open socket, and fails the
            // test if that does not happen in time.
            QTRY_COMPARE(phoenix.openSockets(), 0);
        }

        // Counts requests the REST server saw for the sessions table; the start fetch and the
        // fetch after subscribing make two.
        int fetches() const { return int(rest.requestsTo(QStringLiteral("/rest/v1/block_sessions")).size()); }

        QByteArray answer = "[]";
        LoopbackHttpServer rest;
        LoopbackHttpServer authServer;
        LoopbackPhoenixServer phoenix;
        HttpRequester http{5s};
        FakeSessionStore store;
        FakeBrowserLauncher browser;
        AuthClient auth{http, authServer.baseUrl(), QStringLiteral("anon-key"), store, browser};
        // Members are destroyed in reverse order, so the manager goes before the source, and the
        // source before the clients it was built over.
        std::unique_ptr<RealtimeClient> realtime;
        std::unique_ptr<RestClient> restClient;
        std::unique_ptr<BackendSessionSource> source;
        FakeBlockingSink sink;
        FakeUserNotifier notifier;
        FakeWakeSource wake;
            std::unique_ptr<SessionSyncManager> manager;
    };

private Q_SLOTS:
    void followsTheUsersRowsThroughTheChannel()
    {
        Harness h;
        h.answer = kBlocking;
        h.manager->start(kUser);
        // Two fetches: one at start and one once the channel is subscribed.
        QTRY_COMPARE(h.fetches(), 2);
        QTRY_VERIFY(h.manager->isBlocking());
        QCOMPARE(h.manager->blockedDomains(), (QStringList{"x.com", "y.com"}));

        const auto join = h.phoenix.framesWithEvent(QStringLiteral("phx_join")).first();
        QCOMPARE(join.topic, kTopic);
        const QJsonObject binding =
            join.payload["config"].toObject()["postgres_changes"].toArray().first().toObject();
        QCOMPARE(binding["event"].toString(), "*");
        QCOMPARE(binding["schema"].toString(), "public");
        QCOMPARE(binding["table"].toString(), "block_sessions");
        QCOMPARE(binding["filter"].toString(), "user_id=eq." + kUserText);
        const QUrlQuery query(h.rest.requestsTo(QStringLiteral("/rest/v1/block_sessions")).first().url);
        // The REST query puts the eq. operator prefix on both the user filter and the active flag.
        QCOMPARE(query.queryItemValue("user_id"), "eq." + kUserText);
        QCOMPARE(query.queryItemValue("is_active"), "eq.true");

        h.answer = "[]";
        // An UPDATE on the channel makes the manager fetch again, and that fetch now returns no
        // rows.
        h.phoenix.pushChange(kTopic, {1001}, {{"id", "11111111-2222-4333-8444-555555555555"}},
                             QStringLiteral("UPDATE"));
        QTRY_VERIFY(!h.manager->isBlocking());
        QCOMPARE(h.fetches(), 3);
        // Two notices: one when blocking started and one when it ended.
        QCOMPARE(h.notifier.shown.size(), size_t(2));
        // The last sink update switches blocking off with no domains.
        QCOMPARE(h.sink.updates.back(), (std::pair<bool, QStringList>{false, {}}));
    }

    void channelClosedByTheServerIsJoinedAgain()
    {
        Harness h;
        h.manager->start(kUser);
        QTRY_COMPARE(h.fetches(), 2);
        // After the server closes the channel, the client joins the same topic again and fetches
        // once more after subscribing.
        h.phoenix.closeChannel(kTopic);
        QTRY_COMPARE(h.phoenix.framesWithEvent(QStringLiteral("phx_join")).size(), 2);
        QCOMPARE(h.phoenix.framesWithEvent(QStringLiteral("phx_join")).last().topic, kTopic);
        QTRY_COMPARE(h.fetches(), 3);
    }

    void stopLeavesTheChannel()
    {
        Harness h;
        h.manager->start(kUser);
        QTRY_COMPARE(h.fetches(), 2);
        h.manager->stop();
        QTRY_COMPARE(h.phoenix.framesWithEvent(QStringLiteral("phx_leave")).size(), 1);
        // Stopping also switches the sink off exactly once.
        QCOMPARE(h.sink.switchOffs, 1);
    }
};

QTEST_GUILESS_MAIN(SessionSyncBackendTest)
#include "session_sync_backend_test.moc"
