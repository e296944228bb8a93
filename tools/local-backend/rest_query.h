#pragma once
// The query-string language of the REST API (a PostgREST subset): select=, column filters
// (eq, neq, gt, gte, lt, lte, like, ilike, is, in, and not.<op>), order=, limit=, offset=,
// on_conflict= and columns=. Pure parsing; names are checked against the catalog later.

#include "common/result.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvo::localbackend {

struct RestFilter {
    QString column;
    QString op;          // eq, neq, gt, gte, lt, lte, like, ilike, is, in
    bool negated = false;
    QString value;       // for in: unused
    QStringList values;  // for in
};

struct RestOrder {
    QString column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

struct RestQuery {
    QStringList select;                  // empty means every column
    QList<RestFilter> filters;
    QList<RestOrder> order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
    QStringList onConflict;
    QStringList columns;
};

// Errors carry a message for a PGRST100 answer.
[[nodiscard]] Result<RestQuery> parseRestQuery(const QList<QPair<QString, QString>> &query);
[[nodiscard]] Result<RestFilter> parseFilter(const QString &column, const QString &expression);
// Splits a list on commas outside double quotes and parentheses; quotes are removed.
QStringList splitList(const QString &text);

} // namespace halvo::localbackend
