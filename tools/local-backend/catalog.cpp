/*
 * Loads every column of public tables, views, materialized views, partitioned and foreign tables
 * from PostgreSQL's catalog into a hash keyed "schema.name". Each row also says whether its column
 * is in the primary key and whether the table is in the publication. table() returns pointers into
 * that hash, which stay valid only until the next load replaces it.
 */
#include "catalog.h"

#include "db_connection.h"

namespace halvo::localbackend {

const ColumnInfo *TableInfo::column(const QString &columnName) const
{
    for (const ColumnInfo &c : columns) {
        if (c.name == columnName)
            return &c;
    }
    return nullptr;
}

Result<void> Catalog::load(DbConnection &db)
{
    // One row per column in attnum order; the left join with coalesce gives false for tables that
    // have no primary key.
    auto rows = db.exec(R"sql(
        select n.nspname, c.relname, a.attname, t.typname,
               coalesce(a.attnum = any(i.indkey), false),
               exists (select 1 from pg_publication_tables p
                       where p.pubname = 'supabase_realtime'
                         and p.schemaname = n.nspname and p.tablename = c.relname)
        from pg_class c
        join pg_namespace n on n.oid = c.relnamespace
        join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
        join pg_type t on t.oid = a.atttypid
        left join pg_index i on i.indrelid = c.oid and i.indisprimary
        where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f')
        order by n.nspname, c.relname, a.attnum)sql");
    if (!rows)
        return fail(rows.error().code, rows.error().detail);
    // The hash is built locally and moved in only on success, so a failed query keeps the previous
    // tables.
    QHash<QString, TableInfo> tables;
    for (int i = 0; i < rows->rowCount(); ++i) {
        const QString key = rows->text(i, 0) + QLatin1Char('.') + rows->text(i, 1);
        TableInfo &t = tables[key];
        t.schema = rows->text(i, 0);
        t.name = rows->text(i, 1);
        // Booleans arrive as the text "t" or "f".
        t.isPublished = rows->value(i, 5) == "t";
        t.columns.append({rows->text(i, 2), rows->text(i, 3)});
        if (rows->value(i, 4) == "t")
            t.primaryKey.append(rows->text(i, 2));
    }
    _tables = std::move(tables);
    return {};
}

const TableInfo *Catalog::table(const QString &schema, const QString &name) const
{
    auto it = _tables.constFind(schema + QLatin1Char('.') + name);
    return it == _tables.constEnd() ? nullptr : &it.value();
}

QByteArray quoteIdentifier(const QString &identifier)
{
    QString quoted = identifier;
    // Embedded quotes are doubled: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

QByteArray qualifiedName(const TableInfo &table)
{
    return quoteIdentifier(table.schema) + '.' + quoteIdentifier(table.name);
}

} // namespace halvo::localbackend
