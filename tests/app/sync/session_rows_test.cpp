/*
 * Checks the pure pieces behind session sync: decoding a JSON array of active session rows,
 * deriving one blocking state from those rows, the start and end transition between two blocking
 * flags, and the REST query that asks for a user's active sessions. Decoding is all or nothing, so
 * each decode data row stands for a whole response and only asks whether a value came back. The
 * derived-state and timestamp tests read rows through the same decoder, so their expectations also
 * depend on how it treats nulls, missing keys and offsets.
 */
#include "app/sync/active_session_row.h"
#include "app/sync/active_sessions_query.h"
#include "app/sync/blocking_state.h"
#include "app/account/backend/user_id_text.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

using namespace halvo;
using namespace halvo::sync;

namespace {

// Turns a test literal into the array the decoder takes; every literal in this file is a top-level
// array.
QJsonArray rowsFrom(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

} // namespace

class SessionRowsTest : public QObject {
    Q_OBJECT

private slots:
    void decodesRowsOrFailsTheWholeResponse_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // One valid id pair is spliced into most rows, so each failing case differs from a passing
        // row by a single field.
        const QByteArray id = R"("id":"b2b2c3d4-0000-4000-8000-000000000001")";
        // Unknown keys such as extra are ignored, and fractional seconds to six digits are
        // accepted.
        QTest::newRow("full row, microseconds") << QByteArray("[{" + id + R"(,"block_on_mac":true,"start_time":"2024-05-01T10:00:00.123456+00:00","mac_blocked_domains":["x.com"],"mac_focus_name":"Work","extra":1}])") << true;
        QTest::newRow("nulls and missing keys") << QByteArray("[{" + id + R"(,"block_on_mac":null,"start_time":null}])") << true;
        QTest::newRow("Z and short offset") << QByteArray("[{" + id + R"(,"start_time":"2024-05-01T10:00:00Z"},{)" + id + R"(,"start_time":"2024-05-01 12:00:00+02"}])") << true;
        QTest::newRow("missing id") << QByteArray(R"([{"block_on_mac":true}])") << false;
        QTest::newRow("malformed id") << QByteArray(R"([{"id":"not-a-uuid"}])") << false;
        // The first row is valid, yet the bad second row still fails the whole response.
        QTest::newRow("start_time a plain word, second row") << QByteArray("[{" + id + "},{" + id + R"(,"start_time":"yesterday"}])") << false;
        // A timestamp with no offset is rejected, so every decoded start time names an exact
        // instant.
        QTest::newRow("start_time without offset") << QByteArray("[{" + id + R"(,"start_time":"2024-05-01T10:00:00"}])") << false;
        // Types are strict: the string true is not taken for a boolean, just as a number is not
        // taken for a focus name below.
        QTest::newRow("block_on_mac as text") << QByteArray("[{" + id + R"(,"block_on_mac":"true"}])") << false;
        QTest::newRow("domains not a list") << QByteArray("[{" + id + R"(,"mac_blocked_domains":"x.com"}])") << false;
        QTest::newRow("domain not text") << QByteArray("[{" + id + R"(,"mac_blocked_domains":["x.com",3]}])") << false;
        QTest::newRow("focus name a number") << QByteArray("[{" + id + R"(,"mac_focus_name":5}])") << false;
        QTest::newRow("row not an object") << QByteArray("[{" + id + "},7]") << false;
    }
    void decodesRowsOrFailsTheWholeResponse()
    {
        QFETCH(QByteArray, json);
        // Only whether decoding produced a value is compared against the decodes column.
        QTEST(decodeActiveSessionRows(rowsFrom(json)).has_value(), "decodes");
    }

    void decodesTimestampsAsPointsInTime()
    {
        auto rows = decodeActiveSessionRows(rowsFrom(R"([
            {"id":"b2b2c3d4-0000-4000-8000-000000000001","start_time":"2024-05-01T12:00:00.5+02:00"},
            {"id":"b2b2c3d4-0000-4000-8000-000000000002","start_time":"2024-05-01 10:00:00+00"}])"));
        QVERIFY(rows.has_value());
        // 12:00:00.5 at +02:00 is 10:00:00.500 UTC; QDateTime compares instants, so this passes
        // only if the offset was applied.
        const QDateTime expected(QDate(2024, 5, 1), QTime(10, 0, 0, 500), Qt::UTC);
        QCOMPARE(*rows.value()[0].startTime, expected);
        // The space separator and the hour-only +00 offset of the second row also decode, to 10:00
        // UTC.
        QCOMPARE(*rows.value()[1].startTime, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
        // Keys absent from a row decode to empty optionals, not to false or an empty list.
        QVERIFY(!rows.value()[0].blockOnMac.has_value());
        QVERIFY(!rows.value()[0].macBlockedDomains.has_value());
    }

    void derivesTheBlockingState_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isBlocking");
        QTest::addColumn<int>("activeCount");
        QTest::addColumn<QString>("focusName");
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<bool>("hasSince");
        // The columns follow the state's fields: blocking flag, count of active rows, focus name,
        // blocked domains and whether a start time is known.
        QTest::newRow("no rows") << QByteArray("[]") << false << 0 << QString() << QStringList() << false;
        // Every active row counts toward activeCount, but rows with block_on_mac false or null add
        // nothing else, not even their domains.
        QTest::newRow("two active, none for the Mac")
            << QByteArray(R"([{"id":"00000000-0000-4000-8000-000000000001","block_on_mac":false,"mac_blocked_domains":["a.com"]},
                              {"id":"00000000-0000-4000-8000-000000000002","block_on_mac":null}])")
            << false << 2 << QString() << QStringList() << false;
        // The second row is the first with block_on_mac true, so it alone supplies focus, domains
        // and start; the third starts earlier, at 09:00, yet is ignored, and the domains keep
        // their case and duplicates.
        QTest::newRow("first of two blocking rows wins, no merging")
            << QByteArray(R"([{"id":"00000000-0000-4000-8000-000000000001","block_on_mac":false,"mac_focus_name":"Off","mac_blocked_domains":["off.com"]},
                              {"id":"00000000-0000-4000-8000-000000000002","block_on_mac":true,"start_time":"2024-05-01T10:00:00Z","mac_focus_name":"Work","mac_blocked_domains":["X.com","x.com","x.com"]},
                              {"id":"00000000-0000-4000-8000-000000000003","block_on_mac":true,"start_time":"2024-05-01T09:00:00Z","mac_focus_name":"Study","mac_blocked_domains":["y.com"]}])")
            << true << 3 << "Work" << QStringList{"X.com", "x.com", "x.com"} << true;
        // A blocking row with null domains still blocks, with an empty domain list and no
        // activeSince.
        QTest::newRow("blocking row with null domains and no start")
            << QByteArray(R"([{"id":"00000000-0000-4000-8000-000000000001","block_on_mac":true,"mac_blocked_domains":null}])")
            << true << 1 << QString() << QStringList() << false;
    }
    void derivesTheBlockingState()
    {
        QFETCH(QByteArray, json);
        auto rows = decodeActiveSessionRows(rowsFrom(json));
        QVERIFY(rows.has_value());
        const BlockingState state = deriveBlockingState(rows.value());
        QTEST(state.isBlocking, "isBlocking");
        QTEST(state.activeCount, "activeCount");
        // An absent focus name is compared as an empty QString, matching the QString() in the data
        // rows.
        QTEST(state.focusName.value_or(QString()), "focusName");
        QTEST(state.blockedDomains, "domains");
        QTEST(state.activeSince.has_value(), "hasSince");
    }

    void transitions()
    {
        // Only a change of the flag is a transition: false to true starts, true to false ends, and
        // equal flags give None.
        QCOMPARE(blockingTransition(false, true), BlockingTransition::Started);
        QCOMPARE(blockingTransition(true, false), BlockingTransition::Ended);
        QCOMPARE(blockingTransition(true, true), BlockingTransition::None);
        QCOMPARE(blockingTransition(false, false), BlockingTransition::None);
    }

    void queryNamesTheUserInUpperCase()
    {
        const QUuid user = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
        // The user id text is the UUID in upper case without braces, and the query filter below
        // carries that same text.
        QCOMPARE(backend::userIdText(user), QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
        const auto query = activeSessionsQuery(user);
        QCOMPARE(query.table, QStringLiteral("block_sessions"));
        // The columns are pinned in a fixed order and are the same keys the decoder reads.
        QCOMPARE(query.columns.join(','), QStringLiteral("id,block_on_mac,start_time,mac_blocked_domains,mac_focus_name"));
        QCOMPARE(query.filters.size(), size_t(2));
        QCOMPARE(query.filters[0].column, QStringLiteral("user_id"));
        QCOMPARE(query.filters[0].value, QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
        // Only the second filter's value is pinned here; the backend test shows it sent as
        // is_active=eq.true.
        QCOMPARE(query.filters[1].value, QStringLiteral("true"));
        // No limit is set, so the query is not capped at a row count.
        QVERIFY(!query.limit);
    }
};

QTEST_GUILESS_MAIN(SessionRowsTest)
#include "session_rows_test.moc"
