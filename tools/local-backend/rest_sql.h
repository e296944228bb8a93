#pragma once
// Turns a parsed REST query into SQL for one table. Identifiers come only from the catalog
// (and are quoted); every value travels as a parameter. Pure.

#include "catalog.h"
#include "db_connection.h"
#include "rest_query.h"

namespace halvo::localbackend {

struct SqlStatement {
    QByteArray sql;
    QList<DbParam> params;
};

// A problem with the request, answered as a 400 with a PostgREST error body.
struct RestSqlError {
    QString code;
    QString message;
};

enum class WriteKind { Insert, UpsertMerge, UpsertIgnore };

class RestSqlBuilder {
public:
    RestSqlBuilder(const TableInfo &table, const RestQuery &query) : _table(table), _query(query) {}

    // Each statement returns one row: (json array text of the selected columns, count,
    // and for writes whether any row was inserted).
    std::optional<SqlStatement> select(RestSqlError *error) const;
    std::optional<SqlStatement> insert(const QByteArray &jsonRows, const QStringList &bodyColumns,
                                       WriteKind kind, RestSqlError *error) const;
    std::optional<SqlStatement> update(const QByteArray &jsonRow, const QStringList &bodyColumns,
                                       RestSqlError *error) const;
    std::optional<SqlStatement> remove(RestSqlError *error) const;

private:
    bool selectedColumns(QByteArray *out, RestSqlError *error) const;
    bool whereClause(QList<DbParam> &params, QByteArray *out, RestSqlError *error) const;
    bool checkColumns(const QStringList &columns, RestSqlError *error) const;
    QByteArray resultSelect(const QByteArray &source, const QByteArray &columns, bool withInserted) const;

    const TableInfo &_table;
    const RestQuery &_query;
};

QByteArray arrayLiteral(const QStringList &values);
// The SQL condition of one filter on column _t.<column>; its value is appended to params.
QByteArray filterCondition(const RestFilter &filter, QList<DbParam> &params);

} // namespace halvo::localbackend
