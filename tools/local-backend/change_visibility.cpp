/*
 * Tests a changed row against subscription filters by inserting it into a probe table inside a
 * transaction that is never committed. check fills the probe with the row and switches to the
 * caller through assumeCaller. It then asks one EXISTS per filter in a single SELECT, and
 * DbTransaction's destructor rolls everything back. validate runs the same EXISTS against the
 * empty probe, so only errors in the statement itself surface.
 */
#include "change_visibility.h"

#include "caller_transaction.h"
#include "catalog.h"
#include "db_connection.h"
#include "rest_sql.h"

namespace halvo::localbackend {

namespace {

QByteArray probeTable(const QString &schema, const QString &table)
{
    // The schema and table are joined before quoting, so the probe is one quoted name inside
    // schema halvo_probe.
    return "halvo_probe." + quoteIdentifier(schema + QLatin1Char('.') + table);
}

QByteArray existsClause(const QByteArray &probe, const RowFilter &filter, QList<DbParam> &params)
{
    QByteArray sql = "EXISTS (SELECT 1 FROM " + probe + " AS _t";
    if (filter)
        sql += " WHERE " + filterCondition(*filter, params);
    return sql + ")";
}

} // namespace

Result<QList<bool>> ChangeVisibility::check(const RowChange &change, const Caller &caller,
                                            const QList<RowFilter> &filters)
{
    const QByteArray probe = probeTable(change.schema, change.table);
    // A DELETE carries only the old row, so it is tested as it was; INSERT and UPDATE are tested
    // with the new row.
    const QByteArray row = change.type == QStringLiteral("DELETE") ? change.oldRecordJson : change.recordJson;
    DbTransaction tx(_db);
    if (auto r = tx.begin(); !r)
        return fail(r.error().code, r.error().detail);
    // The row is inserted before assumeCaller, so only the later SELECT runs as the caller.
    auto inserted = _db.exec("INSERT INTO " + probe + " SELECT * FROM jsonb_populate_record(NULL::" + probe
                                 + ", $1::jsonb)",
                             {row});
    if (!inserted)
        return fail(inserted.error().code, inserted.error().detail);
    if (auto r = assumeCaller(_db, caller); !r)
        return fail(r.error().code, r.error().detail);
    QList<DbParam> params;
    QByteArrayList clauses;
    for (const RowFilter &f : filters)
        clauses.append(existsClause(probe, f, params));
    auto answer = _db.exec("SELECT " + clauses.join(", "), params);
    QList<bool> visible;
    if (!answer) {
        // SQLSTATE 42501 is insufficient_privilege: a caller who may not select from the table at
        // all gets every filter false, not an error.
        if (_db.lastError().sqlState == QStringLiteral("42501")) {   // no read grant at all
            for (qsizetype i = 0; i < filters.size(); ++i)
                visible.append(false);
            return visible;
        }
        return fail(answer.error().code, answer.error().detail);
    }
    // PostgreSQL prints booleans as t or f in text results; the columns follow the filter order.
    for (int i = 0; i < answer->columnCount(); ++i)
        visible.append(answer->value(0, i) == "t");
    return visible;   // the transaction rolls back: the probe stays empty
}

Result<void> ChangeVisibility::validate(const QString &schema, const QString &table, const RowFilter &filter)
{
    QList<DbParam> params;
    // Against the empty probe the EXISTS is false; what matters is whether the statement runs, and
    // its error message is passed on.
    auto r = _db.exec("SELECT " + existsClause(probeTable(schema, table), filter, params), params);
    if (!r)
        return fail(r.error().code, _db.lastError().message.toStdString());
    return {};
}

} // namespace halvo::localbackend
