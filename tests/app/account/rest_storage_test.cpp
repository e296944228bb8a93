/*
 * Runs RestClient and StorageClient against a loopback HTTP server that answers with canned JSON
 * and records each request. The Harness wires an AuthClient to that server and a RestClient to the
 * AuthClient, so every select or upsert first asks the AuthClient which bearer token to use. The
 * tests then read back the method, path, query and headers the server saw, and check how status
 * codes and bodies become rows or errors. The publicUrls case builds URLs offline from a base URL,
 * a bucket and a path, and sends no request at all.
 */
#include "app/account/backend/auth_client.h"
#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"
#include "app/account/backend/rest_client.h"
#include "app/account/backend/storage_client.h"

#include "fake_gotrue.h"
#include "loopback_http_server.h"
#include "wait_for.h"

#include <QTest>
#include <QUrlQuery>

using namespace halvo;
using namespace halvo::backend;
using namespace halvo::testing;
using namespace std::chrono_literals;

namespace {

struct Harness {
    // The AuthClient and RestClient share one server, so auth calls and REST calls go to the same
    // base URL and a single handler can answer both by path.
    explicit Harness(LoopbackHttpServer &server, std::optional<QJsonObject> stored = {}, AuthOptions options = {})
    {
        if (stored)
            store.value = toBytes(*stored);
        auth = std::make_unique<AuthClient>(http, server.baseUrl(), QStringLiteral("anon-key"), store, browser,
                                            options);
        rest = std::make_unique<RestClient>(http, server.baseUrl(), QStringLiteral("anon-key"), *auth);
    }
    HttpRequester http{5s};
    FakeSessionStore store;
    FakeBrowserLauncher browser;
    // auth holds references to http, store and browser, and rest holds a reference to *auth; the
    // declaration order makes each of them outlive its users.
    std::unique_ptr<AuthClient> auth;
    std::unique_ptr<RestClient> rest;
};

SelectQuery sessionsQuery()
{
    // The fields are the table, the selected columns, equality filters and an optional limit. The
    // note value holds &, = and +, so it only survives as one value if it is percent-encoded.
    return SelectQuery{QStringLiteral("block_sessions"),
                       {QStringLiteral("id"), QStringLiteral("block_on_mac")},
                       {{QStringLiteral("user_id"), QStringLiteral("ABC")}, {QStringLiteral("note"), QStringLiteral("a&b=c+d")}},
                       std::nullopt};
}

} // namespace

class RestStorageTest : public QObject {
    Q_OBJECT

private slots:
    void selectSendsColumnsFiltersAndTheUsersToken()
    {
        // The server returns two rows even though the query asks for one, which shows that select
        // hands back the server's rows without trimming them to the limit.
        LoopbackHttpServer server([](const RecordedRequest &) { return json(200, R"([{"id":"1"},{"id":"2"}])"); });
        const QJsonObject stored = sessionJson(3600);
        Harness h(server, stored);
        SelectQuery query = sessionsQuery();
        query.limit = 1;
        auto rows = runToEnd(h.rest->select(query));
        QVERIFY(rows.has_value());
        QCOMPARE(rows->size(), 2);

        const RecordedRequest request = server.requests.last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/block_sessions"));
        const QUrlQuery params(request.url);
        QCOMPARE(params.queryItemValue("select", QUrl::FullyDecoded), QStringLiteral("id,block_on_mac"));
        // Each filter value is sent as "eq." plus the value, e.g. user_id=eq.ABC.
        QCOMPARE(params.queryItemValue("user_id", QUrl::FullyDecoded), QStringLiteral("eq.ABC"));
        // Checked on the fully encoded query, because decoded values would hide whether & = + were
        // escaped.
        QCOMPARE(request.url.query(QUrl::FullyEncoded).contains("note=eq.a%26b%3Dc%2Bd"), true);
        QCOMPARE(params.queryItemValue("limit"), QStringLiteral("1"));
        // A signed-in user's access token is sent as the bearer token, while apikey still carries
        // the anon key.
        QCOMPARE(request.headers.value("authorization"), "Bearer " + stored["access_token"].toString().toUtf8());
        QCOMPARE(request.headers.value("apikey"), QByteArray("anon-key"));
        QCOMPARE(request.headers.value("accept-profile"), QByteArray("public"));
    }

    void selectWithoutSessionUsesThePublicKey()
    {
        LoopbackHttpServer server([](const RecordedRequest &) { return json(200, "[]"); });
        Harness h(server);
        QVERIFY(runToEnd(h.rest->select(sessionsQuery())).has_value());
        // Without a session, the anon key is sent both as the bearer token and as the apikey.
        QCOMPARE(server.requests.last().headers.value("authorization"), QByteArray("Bearer anon-key"));
    }

    void signedInWithATokenThatCannotBeRefreshedNothingGoesOutWithThePublicKey()
    {
        // The public key would be answered with no rows, as if the user had no sessions.
        LoopbackHttpServer server([](const RecordedRequest &request) {
            // Auth endpoints fail with 503, so refreshing the session never succeeds; REST paths
            // would answer with an empty list.
            return request.url.path().startsWith("/auth/") ? json(503, "{}") : json(200, "[]");
        });
        AuthOptions options;
        // A 20 ms first retry and a 200 ms deadline make the refresh give up quickly instead of at
        // the defaults.
        options.retryFirstDelay = 20ms;
        options.retryDeadline = 200ms;
        // The stored session expired ten minutes ago, so select must refresh it before sending
        // anything.
        Harness h(server, sessionJson(-600), options);
        auto rows = runToEnd(h.rest->select(sessionsQuery()));
        QVERIFY(!rows.has_value());
        QCOMPARE(rows.error().code, ErrorCode::Unavailable);
        // No REST request reaches the server, and the stored session is kept, since a failed
        // refresh is not a sign-out.
        QVERIFY(server.requestsTo("/rest/v1/block_sessions").isEmpty());
        QVERIFY(h.auth->currentSession().has_value());
    }

    void failuresKeepTheServersMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing table") << 404 << QByteArray(R"({"code":"PGRST205","message":"Could not find the table 'public.x' in the schema cache","details":null,"hint":null})")
                                       << "Could not find the table 'public.x' in the schema cache";
        QTest::newRow("expired jwt") << 401 << QByteArray(R"({"code":"PGRST303","message":"JWT expired"})") << "JWT expired";
        // A 200 status whose body is an object rather than an array is still a failure, with the
        // client's own message.
        QTest::newRow("not an array") << 200 << QByteArray(R"({"id":"1"})") << "The server's answer is not a JSON array";
    }
    void failuresKeepTheServersMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        LoopbackHttpServer server([&](const RecordedRequest &) { return json(status, body); });
        Harness h(server);
        auto rows = runToEnd(h.rest->select(sessionsQuery()));
        QVERIFY(!rows.has_value());
        QTEST(QString::fromStdString(rows.error().detail), "message");
    }

    void upsertMergesAndReturnsTheStoredRow()
    {
        // The handler echoes the posted row with an id added, as a server returning the stored
        // representation would.
        LoopbackHttpServer server([](const RecordedRequest &r) {
            QJsonObject row = QJsonDocument::fromJson(r.body).object();
            row.insert("id", 7);
            return json(201, toBytes(row));
        });
        Harness h(server);
        auto row = runToEnd(h.rest->upsert(QStringLiteral("mac_devices"), QJsonObject{{"device_name", "Desk"}}));
        QVERIFY(row.has_value());
        QCOMPARE(row->value("id").toInt(), 7);
        const RecordedRequest request = server.requests.last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/mac_devices"));
        QCOMPARE(request.url.query(), QStringLiteral("select=*")); // no conflict column: the primary key decides
        // These Prefer values ask for duplicates to be merged and the stored row returned; the
        // object Accept header makes the answer a single object rather than an array.
        QCOMPARE(request.headers.value("prefer"), QByteArray("resolution=merge-duplicates, return=representation"));
        QCOMPARE(request.headers.value("content-profile"), QByteArray("public"));
        QCOMPARE(request.headers.value("accept"), QByteArray("application/vnd.pgrst.object+json"));
        QCOMPARE(QJsonDocument::fromJson(request.body).object().value("device_name").toString(), QStringLiteral("Desk"));
    }

    void upsertRefusedByTheServerFails()
    {
        LoopbackHttpServer server([](const RecordedRequest &) {
            return json(403, "{\"code\":\"42501\",\"message\":\"new row violates row-level security policy for table mac_devices\"}");
        });
        Harness h(server);
        auto row = runToEnd(h.rest->upsert(QStringLiteral("mac_devices"), QJsonObject{{"device_name", "Desk"}}));
        QVERIFY(!row.has_value());
        // A 403 becomes PermissionDenied, and the detail is taken from the server's message.
        QCOMPARE(row.error().code, ErrorCode::PermissionDenied);
        QVERIFY(QString::fromStdString(row.error().detail).startsWith("new row violates"));
    }

    void publicUrls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "https://abc.supabase.co" << "profile-photos" << "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b.jpg"
                               << "https://abc.supabase.co/storage/v1/object/public/profile-photos/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b.jpg";
        // A trailing slash on the base and a leading slash on the path must each add no empty
        // segment, and the space in the path must be percent-encoded as %20.
        QTest::newRow("leading slash, space, trailing base slash") << "http://127.0.0.1:54321/" << "profile-photos" << "/a b/c.jpg"
                                                                    << "http://127.0.0.1:54321/storage/v1/object/public/profile-photos/a%20b/c.jpg";
        // An empty path or an empty bucket yields no URL; the test encodes that as an empty
        // expected string.
        QTest::newRow("empty path") << "https://abc.supabase.co" << "profile-photos" << "" << "";
        QTest::newRow("empty bucket") << "https://abc.supabase.co" << "" << "x.jpg" << "";
    }
    void publicUrls()
    {
        QFETCH(QString, base);
        QFETCH(QString, bucket);
        QFETCH(QString, path);
        QFETCH(QString, url);
        // StorageClient needs only the base URL here, since publicUrl builds the URL without any
        // request.
        const auto result = StorageClient(QUrl(base)).publicUrl(bucket, path);
        QCOMPARE(result.has_value(), !url.isEmpty());
        if (result)
            QCOMPARE(result->toString(QUrl::FullyEncoded), url);
    }
};

QTEST_GUILESS_MAIN(RestStorageTest)
#include "rest_storage_test.moc"
