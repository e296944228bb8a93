/*
 * Turns REST query-string pairs into a RestQuery. parseRestQuery dispatches select, limit, offset,
 * order, on_conflict and columns to their own handling and reads every other key as a column
 * filter through parseFilter. splitList is the shared tokenizer for comma lists, so quoted commas
 * and parenthesised groups stay in one item. Each failure becomes an InvalidInput error whose
 * message is already quoted for a PGRST100 body. The first failing pair ends parsing.
 */
#include "rest_query.h"

namespace halvo::localbackend {

namespace {

// The text before the first dot of a filter expression must be one of these names.
const QStringList kOperators = {QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("gt"),
                                QStringLiteral("gte"), QStringLiteral("lt"), QStringLiteral("lte"),
                                QStringLiteral("like"), QStringLiteral("ilike"), QStringLiteral("is"),
                                QStringLiteral("in")};

Unexpected<Error> parseError(const QString &message)
{
    return fail(ErrorCode::InvalidInput, message.toStdString());
}

// Accepts only non-negative integers; "-1" or "ten" gives an error naming both the key and the
// text.
Result<qint64> parseCount(const QString &key, const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 0)
        return parseError(QStringLiteral("\"failed to parse %1 parameter (%2)\"").arg(key, text));
    return n;
}

// Each comma item is column[.modifier...]. For example, "name.desc.nullslast" gives column name,
// descending, and nullsFirst false. A later modifier of the same kind overrides an earlier one.
// nullsFirst stays unset unless one is given.
Result<QList<RestOrder>> parseOrder(const QString &text)
{
    QList<RestOrder> order;
    for (const QString &item : splitList(text)) {
        const QStringList parts = item.split(QLatin1Char('.'));
        RestOrder o;
        o.column = parts.value(0).trimmed();
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString &p = parts[i];
            if (p == QStringLiteral("asc"))
                o.descending = false;
            else if (p == QStringLiteral("desc"))
                o.descending = true;
            else if (p == QStringLiteral("nullsfirst"))
                o.nullsFirst = true;
            else if (p == QStringLiteral("nullslast"))
                o.nullsFirst = false;
            else
                return parseError(QStringLiteral("\"failed to parse order (%1)\"").arg(text));
        }
        // Catches items such as ".desc", and the empty item that "a,,b" produces.
        if (o.column.isEmpty())
            return parseError(QStringLiteral("\"failed to parse order (%1)\"").arg(text));
        order.append(o);
    }
    return order;
}

} // namespace

QStringList splitList(const QString &text)
{
    QStringList items;
    QString current;
    bool quoted = false;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside quotes a backslash keeps the next character and drops itself. A backslash in the
        // last position is kept as is.
        if (quoted && c == QLatin1Char('\\') && i + 1 < text.size()) {
            current += text[++i];
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && c == QLatin1Char('(')) {
            // Parentheses are kept in the item and only move the depth, so commas inside them do
            // not split: "x,(a,b)" gives "x" and "(a,b)".
            ++depth;
            current += c;
        } else if (!quoted && c == QLatin1Char(')')) {
            --depth;
            current += c;
        } else if (!quoted && depth == 0 && c == QLatin1Char(',')) {
            items.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // An empty text yields no items, but "a," yields "a" and an empty trailing item.
    if (!current.isEmpty() || !items.isEmpty())
        items.append(current);
    return items;
}

Result<RestFilter> parseFilter(const QString &column, const QString &expression)
{
    RestFilter f;
    f.column = column;
    QString rest = expression;
    // The not. prefix is stripped first, so "not.eq.5" parses as eq with negated set.
    if (rest.startsWith(QStringLiteral("not."))) {
        f.negated = true;
        rest = rest.mid(4);
    }
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    // Only the first dot splits operator from value, so "eq.a.b" compares against "a.b".
    f.op = dot < 0 ? rest : rest.left(dot);
    if (dot < 0 || !kOperators.contains(f.op))
        return parseError(QStringLiteral("\"failed to parse filter (%1)\" (line 1, column 1)").arg(expression));
    f.value = rest.mid(dot + 1);
    if (f.op == QStringLiteral("in")) {
        if (!f.value.startsWith(QLatin1Char('(')) || !f.value.endsWith(QLatin1Char(')')))
            return parseError(QStringLiteral("\"failed to parse filter (%1)\" (line 1, column 4)").arg(expression));
        // The outer parentheses are dropped before splitting: in.(1,"a,b") gives the values 1 and
        // a,b.
        f.values = splitList(f.value.mid(1, f.value.size() - 2));
        f.value.clear();
    } else if (f.op == QStringLiteral("is")) {
        // Accepted in any case and stored lowercased, so IS.NULL and is.null parse alike.
        const QString v = f.value.toLower();
        if (v != QStringLiteral("null") && v != QStringLiteral("true") && v != QStringLiteral("false")
            && v != QStringLiteral("unknown"))
            return parseError(QStringLiteral("\"failed to parse filter (%1)\" (line 1, column 4)").arg(expression));
        f.value = v;
    }
    return f;
}

Result<RestQuery> parseRestQuery(const QList<QPair<QString, QString>> &query)
{
    RestQuery q;
    for (const auto &[key, value] : query) {
        if (key == QStringLiteral("select")) {
            for (const QString &item : splitList(value)) {
                const QString name = item.trimmed();
                // Names with parentheses or colons are refused instead of being taken as plain
                // column names.
                if (name.contains(QLatin1Char('(')) || name.contains(QLatin1Char(':')))
                    return parseError(QStringLiteral("\"embedded resources, aliases and casts are not supported (%1)\"").arg(name));
                // A * discards the names gathered before it and ignores those after it, leaving
                // select empty, which stands for every column.
                if (name == QStringLiteral("*")) {
                    q.select.clear();
                    break;
                }
                if (!name.isEmpty())
                    q.select.append(name);
            }
        } else if (key == QStringLiteral("limit")) {
            auto n = parseCount(key, value);
            if (!n)
                return Unexpected<Error>{n.error()};
            q.limit = *n;
        } else if (key == QStringLiteral("offset")) {
            auto n = parseCount(key, value);
            if (!n)
                return Unexpected<Error>{n.error()};
            q.offset = *n;
        } else if (key == QStringLiteral("order")) {
            auto order = parseOrder(value);
            if (!order)
                return Unexpected<Error>{order.error()};
            // Repeated order= keys append, so order=a&order=b sorts by a and then b. A repeated
            // limit or offset keeps the last value.
            q.order += *order;
        } else if (key == QStringLiteral("on_conflict")) {
            for (const QString &c : splitList(value))
                q.onConflict.append(c.trimmed());
        } else if (key == QStringLiteral("columns")) {
            for (const QString &c : splitList(value))
                q.columns.append(c.trimmed());
        } else if (key == QStringLiteral("or") || key == QStringLiteral("and")) {
            // Refused here, because otherwise these keys would fall through and be parsed as
            // filters on a column of that name.
            return parseError(QStringLiteral("\"logical operators are not supported (%1)\"").arg(key));
        } else {
            // Any other key is taken as a column name, and its value must be an operator
            // expression.
            auto filter = parseFilter(key, value);
            if (!filter)
                return Unexpected<Error>{filter.error()};
            q.filters.append(*filter);
        }
    }
    return q;
}

} // namespace halvo::localbackend
