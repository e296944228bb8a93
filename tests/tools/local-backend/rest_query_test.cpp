// The REST query language and the SQL built from it: values only ever travel as parameters,
// identifiers only from the catalog.

#include "rest_query.h"
#include "rest_sql.h"

#include <QTest>

using namespace halvo::localbackend;

namespace {

// Checks the REST query parser and the SQL builder that consumes its result. parseFilter and
// parseRestQuery must split operator, negation and values, and must refuse malformed items.
// RestSqlBuilder, built over the sessions() table, must move every filter value into bound
// parameters, refuse column names the table lacks, pick the ON CONFLICT clause from the write
// kind, and refuse an update or delete that has no filter. items() turns a brace list into the
// pair list parseRestQuery takes, and each _data function feeds its test through QFETCH.
QList<QPair<QString, QString>> items(std::initializer_list<QPair<QString, QString>> list) { return list; }

// Four columns in schema public with primary key id; "secret", "password", "nope" and the quoted
// owner key are absent on purpose, so the builder must refuse them.
TableInfo sessions()
{
    TableInfo t;
    t.schema = QStringLiteral("public");
    t.name = QStringLiteral("block_sessions");
    t.columns = {{QStringLiteral("id"), QStringLiteral("uuid")}, {QStringLiteral("user_id"), QStringLiteral("uuid")},
                 {QStringLiteral("is_active"), QStringLiteral("bool")},
                 {QStringLiteral("mac_focus_name"), QStringLiteral("text")}};
    t.primaryKey = {QStringLiteral("id")};
    return t;
}

} // namespace

class RestQueryTest : public QObject {
    Q_OBJECT
private slots:
    void parsesFilters_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("negated");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("values");
        // Only the first dot ends the operator, so everything after "eq." is the value, here the
        // whole uuid.
        QTest::newRow("eq uuid") << "eq.6F1C2A3B-0000-4000-8000-000000000001" << "eq" << false
                                 << "6F1C2A3B-0000-4000-8000-000000000001" << QStringList();
        // Later dots stay in the value: "eq.a.b.c" gives op eq and value "a.b.c".
        QTest::newRow("value with dots") << "eq.a.b.c" << "eq" << false << "a.b.c" << QStringList();
        // A leading "not." sets negated and is stripped, leaving "is.null" to parse as op is with
        // value null.
        QTest::newRow("negated") << "not.is.null" << "is" << true << "null" << QStringList();
        // Quoted items keep commas and a closing parenthesis, so three items come back; value
        // stays empty because an in list fills values instead.
        QTest::newRow("in with quotes") << "in.(a,\"b,c\",\"d)\")" << "in" << false << ""
                                        << QStringList{"a", "b,c", "d)"};
        // Nothing after the dot is an empty value, not an error.
        QTest::newRow("empty value") << "eq." << "eq" << false << "" << QStringList();
    }
    void parsesFilters()
    {
        QFETCH(QString, expression);
        QFETCH(QString, op);
        QFETCH(bool, negated);
        QFETCH(QString, value);
        QFETCH(QStringList, values);
        // parseFilter takes no table, so any column name is accepted here; names are checked only
        // later, by the builder.
        auto f = parseFilter(QStringLiteral("col"), expression);
        QVERIFY(f.has_value());
        QCOMPARE(f->op, op);
        QCOMPARE(f->negated, negated);
        QCOMPARE(f->value, value);
        QCOMPARE(f->values, values);
    }

    void rejectsMalformedQueries_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("unknown operator") << "id" << "like2.x";
        QTest::newRow("no operator") << "id" << "abc";
        // The is operator refuses an arbitrary word such as "maybe".
        QTest::newRow("is with a word") << "is_active" << "is.maybe";
        QTest::newRow("in without parentheses") << "id" << "in.a,b";
        // limit must be a non-negative integer; both "-1" and "ten" fail.
        QTest::newRow("negative limit") << "limit" << "-1";
        QTest::newRow("limit not a number") << "limit" << "ten";
        QTest::newRow("bad order direction") << "order" << "id.sideways";
        // select refuses embedded resources and casts rather than passing them on.
        QTest::newRow("embedded resource") << "select" << "id,owner(name)";
        QTest::newRow("cast") << "select" << "id::text";
        // Logical keys such as or are refused instead of being read as a filter on a column named
        // or.
        QTest::newRow("logical operator") << "or" << "(id.eq.1,id.eq.2)";
    }
    void rejectsMalformedQueries()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // One bad item is enough for parseRestQuery to return no query at all.
        QVERIFY(!parseRestQuery(items({{key, value}})).has_value());
    }

    void selectKeepsValuesOutOfTheSql()
    {
        const TableInfo table = sessions();
        const QString hostile = QStringLiteral("x'); drop table users; --");
        // The value is shaped like SQL to show that filter text never reaches the statement.
        auto q = parseRestQuery(items({{"select", "id,mac_focus_name"}, {"mac_focus_name", "eq." + hostile},
                                       {"user_id", "in.(a,b)"}, {"order", "id.desc.nullslast"}, {"limit", "5"}}));
        QVERIFY(q.has_value());
        RestSqlError error;
        auto s = RestSqlBuilder(table, *q).select(&error);
        QVERIFY(s.has_value());
        QVERIFY(!s->sql.contains("drop table"));
        // Only the two filters bind parameters; select, order and limit add none. Limit 5 is
        // written into the SQL text, and order goes through the _t alias.
        QCOMPARE(s->params.size(), 2);
        QCOMPARE(*s->params[0], hostile.toUtf8());
        // The in list arrives as one array-literal parameter, each item double-quoted.
        QCOMPARE(*s->params[1], QByteArray("{\"a\",\"b\"}"));
        QVERIFY(s->sql.contains("\"public\".\"block_sessions\""));
        QVERIFY(s->sql.contains("ORDER BY _t.\"id\" DESC NULLS LAST LIMIT 5"));
    }

    void refusesNamesOutsideTheCatalog_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // These names parse without complaint but are missing from sessions(), so only the builder
        // can catch them.
        QTest::newRow("select") << "select" << "id,\"secret\"";
        // The quoted, SQL-like key is parsed as a column name and refused because no such column
        // exists.
        QTest::newRow("filter") << "owner\" = owner or \"1" << "eq.1";
        QTest::newRow("order") << "order" << "password.asc";
    }
    void refusesNamesOutsideTheCatalog()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        auto q = parseRestQuery(items({{key, value}}));
        QVERIFY(q.has_value());
        RestSqlError error;
        QVERIFY(!RestSqlBuilder(sessions(), *q).select(&error).has_value());
        // Each refused name sets error code 42703.
        QCOMPARE(error.code, QStringLiteral("42703"));
    }

    void upsertMergesOnThePrimaryKeyUnlessToldOtherwise()
    {
        const TableInfo table = sessions();
        RestSqlError error;
        auto none = parseRestQuery({});
        // With no on_conflict key, the conflict target is the primary key id, and the SET list
        // begins with is_active rather than the key.
        auto merge = RestSqlBuilder(table, *none).insert("[]", {"id", "is_active"}, WriteKind::UpsertMerge, &error);
        QVERIFY(merge.has_value());
        QVERIFY(merge->sql.contains("ON CONFLICT (\"id\") DO UPDATE SET \"is_active\" = EXCLUDED.\"is_active\""));
        // on_conflict replaces the primary key as the conflict target.
        auto named = parseRestQuery(items({{"on_conflict", "user_id"}}));
        auto ignore = RestSqlBuilder(table, *named).insert("[]", {"user_id"}, WriteKind::UpsertIgnore, &error);
        QVERIFY(ignore->sql.contains("ON CONFLICT (\"user_id\") DO NOTHING"));
        auto plain = RestSqlBuilder(table, *none).insert("[]", {"user_id"}, WriteKind::Insert, &error);
        // A plain Insert adds no ON CONFLICT clause.
        QVERIFY(!plain->sql.contains("ON CONFLICT"));
        // A column that is not in the table makes insert fail.
        QVERIFY(!RestSqlBuilder(table, *none).insert("[]", {"nope"}, WriteKind::Insert, &error).has_value());
    }

    void updatesAndDeletesNeedAFilter()
    {
        RestSqlError error;
        auto none = parseRestQuery({});
        // An update with no filter fails with code 21000; remove without a filter fails as well.
        QVERIFY(!RestSqlBuilder(sessions(), *none).update("{}", {"is_active"}, &error).has_value());
        QCOMPARE(error.code, QStringLiteral("21000"));
        QVERIFY(!RestSqlBuilder(sessions(), *none).remove(&error).has_value());
        auto filtered = parseRestQuery(items({{"id", "eq.1"}}));
        // A single eq filter is enough for remove to build.
        QVERIFY(RestSqlBuilder(sessions(), *filtered).remove(&error).has_value());
    }
};

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(RestQueryTest)
#include "rest_query_test.moc"
