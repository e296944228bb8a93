/*
 * Turns a parsed RestQuery into one parameterised SQL statement per operation on a catalog table.
 * Each builder method validates every column it names through checkColumns and appends values as
 * $n parameters. It wraps the operation in a _w CTE, which resultSelect turns into a json_agg
 * array text, a count and, for inserts, an inserted flag. Validation failures return nullopt with
 * a SQLSTATE-style code and message in RestSqlError.
 */
#include "rest_sql.h"

namespace halvo::localbackend {

namespace {

// Placeholders number by list size, so the first value appended is $1 and the third is $3.
QByteArray param(QList<DbParam> &params, const QByteArray &value)
{
    params.append(value);
    return '$' + QByteArray::number(params.size());
}

// Any op not listed maps to ILIKE; callers pass only ops other than is and in.
QByteArray comparison(const QString &op)
{
    if (op == QStringLiteral("eq")) return " = ";
    if (op == QStringLiteral("neq")) return " <> ";
    if (op == QStringLiteral("gt")) return " > ";
    if (op == QStringLiteral("gte")) return " >= ";
    if (op == QStringLiteral("lt")) return " < ";
    if (op == QStringLiteral("lte")) return " <= ";
    if (op == QStringLiteral("like")) return " LIKE ";
    return " ILIKE ";
}

// The prefix, such as "_t.", qualifies each quoted name.
QByteArray columnList(const QStringList &columns, const QByteArray &prefix = {})
{
    QByteArrayList quoted;
    for (const QString &c : columns)
        quoted.append(prefix + quoteIdentifier(c));
    return quoted.join(", ");
}

} // namespace

// Every element is double-quoted, with backslashes and quotes escaped, so a,b and x"y become
// {"a,b","x\"y"}. The whole literal then binds as a single parameter.
QByteArray arrayLiteral(const QStringList &values)
{
    QByteArrayList items;
    for (QString v : values) {
        v.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        items.append('"' + v.toUtf8() + '"');
    }
    return '{' + items.join(',') + '}';
}

QByteArray filterCondition(const RestFilter &f, QList<DbParam> &params)
{
    // _t is the alias every statement below gives the target table.
    const QByteArray column = "_t." + quoteIdentifier(f.column);
    QByteArray condition;
    if (f.op == QStringLiteral("is")) {
        // IS takes a keyword rather than a value, so the text is uppercased into the SQL: is.null
        // gives ... IS NULL.
        condition = column + " IS " + f.value.toUpper().toUtf8();
    } else if (f.op == QStringLiteral("in")) {
        // The list binds as one array parameter, e.g. in.(1,2) binds {"1","2"} and compares with =
        // ANY.
        condition = column + " = ANY(" + param(params, arrayLiteral(f.values)) + ")";
    } else if (f.op == QStringLiteral("like") || f.op == QStringLiteral("ilike")) {
        QString pattern = f.value;
        // * stands for %, so like.a* becomes LIKE 'a%'. The column is cast to text so that
        // non-text columns can be matched.
        pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
        condition = column + "::text" + comparison(f.op) + param(params, pattern.toUtf8());
    } else {
        condition = column + comparison(f.op) + param(params, f.value.toUtf8());
    }
    // not. wraps the whole condition, e.g. not.is.null gives NOT (... IS NULL).
    return f.negated ? "NOT (" + condition + ")" : condition;
}

// Stops at the first name the table lacks and reports 42703 for it.
bool RestSqlBuilder::checkColumns(const QStringList &columns, RestSqlError *error) const
{
    for (const QString &c : columns) {
        if (!_table.column(c)) {
            *error = {QStringLiteral("42703"),
                      QStringLiteral("column %1.%2 does not exist").arg(_table.name, c)};
            return false;
        }
    }
    return true;
}

// An empty select means every catalog column in catalog order. The result names the columns of the
// returned JSON and is also the outer projection.
bool RestSqlBuilder::selectedColumns(QByteArray *out, RestSqlError *error) const
{
    QStringList names = _query.select;
    if (names.isEmpty()) {
        for (const ColumnInfo &c : _table.columns)
            names.append(c.name);
    }
    if (!checkColumns(names, error))
        return false;
    *out = columnList(names);
    return true;
}

// Filters are joined with AND, and their parameters are appended in filter order. With no filters
// the WHERE keyword is left out.
bool RestSqlBuilder::whereClause(QList<DbParam> &params, QByteArray *out, RestSqlError *error) const
{
    QByteArrayList conditions;
    for (const RestFilter &f : _query.filters) {
        if (!checkColumns({f.column}, error))
            return false;
        conditions.append(filterCondition(f, params));
    }
    *out = conditions.isEmpty() ? QByteArray() : " WHERE " + conditions.join(" AND ");
    return true;
}

// source is read three times, so it must be a CTE name such as _w. coalesce turns the null
// json_agg of zero rows into []. count is the number of rows the CTE yielded.
QByteArray RestSqlBuilder::resultSelect(const QByteArray &source, const QByteArray &columns, bool withInserted) const
{
    return "SELECT coalesce((SELECT json_agg(_r) FROM (SELECT " + columns + " FROM " + source
        + ") _r), '[]')::text, (SELECT count(*) FROM " + source + ")"
        + (withInserted ? ", (SELECT coalesce(bool_or(_halvo_inserted), false) FROM " + source + ")" : QByteArray());
}

std::optional<SqlStatement> RestSqlBuilder::select(RestSqlError *error) const
{
    SqlStatement s;
    QByteArray columns;
    QByteArray where;
    if (!selectedColumns(&columns, error) || !whereClause(s.params, &where, error))
        return std::nullopt;
    QByteArray inner = "SELECT " + columnList(_query.select.isEmpty() ? QStringList() : _query.select, "_t.");
    if (_query.select.isEmpty())
        inner = "SELECT _t.*";
    // LIMIT and OFFSET apply inside _w, so the count is of the rows returned after paging, not the
    // table total.
    inner += " FROM " + qualifiedName(_table) + " AS _t" + where;
    QByteArrayList order;
    for (const RestOrder &o : _query.order) {
        if (!checkColumns({o.column}, error))
            return std::nullopt;
        // Direction defaults to ASC. NULLS is emitted only when nullsfirst or nullslast was given.
        QByteArray item = "_t." + quoteIdentifier(o.column) + (o.descending ? " DESC" : " ASC");
        if (o.nullsFirst)
            item += *o.nullsFirst ? " NULLS FIRST" : " NULLS LAST";
        order.append(item);
    }
    if (!order.isEmpty())
        inner += " ORDER BY " + order.join(", ");
    if (_query.limit)
        inner += " LIMIT " + QByteArray::number(*_query.limit);
    if (_query.offset)
        inner += " OFFSET " + QByteArray::number(*_query.offset);
    s.sql = "WITH _w AS (" + inner + ") " + resultSelect("_w", columns, false);
    return s;
}

std::optional<SqlStatement> RestSqlBuilder::insert(const QByteArray &jsonRows, const QStringList &bodyColumns,
                                                   WriteKind kind, RestSqlError *error) const
{
    SqlStatement s;
    QByteArray returned;
    if (!checkColumns(bodyColumns, error) || !selectedColumns(&returned, error))
        return std::nullopt;
    const QByteArray table = qualifiedName(_table);
    const QByteArray columns = columnList(bodyColumns);
    // All rows arrive as one JSON parameter expanded into the table's row type. Only the body
    // columns are inserted, so columns the body omits take their defaults.
    s.sql = "WITH _in AS (SELECT * FROM json_populate_recordset(NULL::" + table + ", "
        + param(s.params, jsonRows) + "::json)), _w AS (INSERT INTO " + table + " AS _t ("
        + columns + ") SELECT " + columns + " FROM _in";
    if (kind != WriteKind::Insert) {
        // The conflict target is on_conflict= when given, else the primary key. With neither,
        // 42P10 is returned before any SQL is built.
        const QStringList conflict = _query.onConflict.isEmpty() ? _table.primaryKey : _query.onConflict;
        if (conflict.isEmpty()) {
            *error = {QStringLiteral("42P10"), QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT specification")};
            return std::nullopt;
        }
        if (!checkColumns(conflict, error))
            return std::nullopt;
        s.sql += " ON CONFLICT (" + columnList(conflict) + ")";
        if (kind == WriteKind::UpsertIgnore) {
            s.sql += " DO NOTHING";
        } else {
            QByteArrayList sets;
            // Merge overwrites each body column outside the conflict target with the incoming
            // EXCLUDED value.
            for (const QString &c : bodyColumns) {
                if (!conflict.contains(c))
                    sets.append(quoteIdentifier(c) + " = EXCLUDED." + quoteIdentifier(c));
            }
            if (sets.isEmpty())   // nothing but the key: still merge, so the row is returned
                sets.append(quoteIdentifier(conflict.first()) + " = EXCLUDED." + quoteIdentifier(conflict.first()));
            s.sql += " DO UPDATE SET " + sets.join(", ");
        }
    }
    // xmax = 0 holds for a row this statement inserted but not for one updated through ON
    // CONFLICT, which yields the _halvo_inserted flag. Rows skipped by DO NOTHING return nothing.
    s.sql += " RETURNING _t.*, (_t.xmax = 0) AS _halvo_inserted) " + resultSelect("_w", returned, true);
    return s;
}

std::optional<SqlStatement> RestSqlBuilder::update(const QByteArray &jsonRow, const QStringList &bodyColumns,
                                                   RestSqlError *error) const
{
    SqlStatement s;
    QByteArray returned;
    if (!checkColumns(bodyColumns, error) || !selectedColumns(&returned, error))
        return std::nullopt;
    const QByteArray table = qualifiedName(_table);
    // The row parameter is appended before the filters' parameters, so it is always $1 and filter
    // values start at $2.
    const QByteArray row = param(s.params, jsonRow);
    QByteArray where;
    if (!whereClause(s.params, &where, error))
        return std::nullopt;
    // An UPDATE without any filter is refused with 21000 instead of touching every row.
    if (where.isEmpty()) {
        *error = {QStringLiteral("21000"), QStringLiteral("UPDATE requires a WHERE clause")};
        return std::nullopt;
    }
    QByteArrayList sets;
    for (const QString &c : bodyColumns)
        sets.append(quoteIdentifier(c) + " = _in." + quoteIdentifier(c));
    // Each body column is set from the same field of the json_populate_record row. Columns the
    // body does not name keep their values.
    s.sql = "WITH _w AS (UPDATE " + table + " AS _t SET " + sets.join(", ")
        + " FROM (SELECT * FROM json_populate_record(NULL::" + table + ", " + row + "::json)) AS _in"
        + where + " RETURNING _t.*) " + resultSelect("_w", returned, false);
    return s;
}

std::optional<SqlStatement> RestSqlBuilder::remove(RestSqlError *error) const
{
    SqlStatement s;
    QByteArray returned;
    QByteArray where;
    if (!selectedColumns(&returned, error) || !whereClause(s.params, &where, error))
        return std::nullopt;
    // As with update, a DELETE without a filter is refused so that it cannot empty the table.
    if (where.isEmpty()) {
        *error = {QStringLiteral("21000"), QStringLiteral("DELETE requires a WHERE clause")};
        return std::nullopt;
    }
    s.sql = "WITH _w AS (DELETE FROM " + qualifiedName(_table) + " AS _t" + where + " RETURNING _t.*) "
        + resultSelect("_w", returned, false);
    return s;
}

} // namespace halvo::localbackend
