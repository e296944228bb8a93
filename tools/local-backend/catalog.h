#pragma once
// The tables the REST and realtime services may name, read from PostgreSQL's catalog.
// Every identifier that ends up in generated SQL is checked against this list first.

#include "common/result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace halvo::localbackend {

class DbConnection;

struct ColumnInfo {
    QString name;
    QString type;   // pg_type.typname, e.g. uuid, bool, timestamptz, _text
};

struct TableInfo {
    QString schema;
    QString name;
    QList<ColumnInfo> columns;   // in table order
    QStringList primaryKey;
    bool isPublished = false;    // in the supabase_realtime publication

    const ColumnInfo *column(const QString &columnName) const;
};

class Catalog {
public:
    [[nodiscard]] Result<void> load(DbConnection &db);
    const TableInfo *table(const QString &schema, const QString &name) const;

private:
    QHash<QString, TableInfo> _tables;   // key "schema.name"
};

QByteArray quoteIdentifier(const QString &identifier);
QByteArray qualifiedName(const TableInfo &table);

} // namespace halvo::localbackend
