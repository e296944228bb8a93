/*
 * Installs the database schema from SQL compiled into Qt resources: a bootstrap script, then the
 * migrations, then a realtime setup script, stopping at the first failure. The bootstrap and
 * realtime scripts run on every install. Each migration runs at most once, because its name is
 * recorded in halvo_local.applied_migrations when it succeeds.
 */
#include "schema_installer.h"

#include "db_connection.h"

#include <QDir>
#include <QFile>

namespace halvo::localbackend {

namespace {

// A resource that cannot be opened is reported as NotFound, with its path in the detail.
Result<QByteArray> readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ErrorCode::NotFound, "missing built-in SQL " + path.toStdString());
    return file.readAll();
}

// Runs the whole script with no transaction of its own; script errors are prefixed with the
// resource path.
Result<void> runScript(DbConnection &db, const QString &path)
{
    auto sql = readResource(path);
    if (!sql)
        return fail(sql.error().code, sql.error().detail);
    if (auto r = db.execScript(*sql); !r)
        return fail(r.error().code, path.toStdString() + ": " + r.error().detail);
    return {};
}

// The applied check runs before the transaction. The script and the insert of its name share one
// commit, so the name is recorded only together with the script's effects, and a migration that
// fails is not marked as applied.
Result<void> applyMigration(DbConnection &db, const QString &dir, const QString &name)
{
    auto applied = db.exec("select 1 from halvo_local.applied_migrations where name = $1", {name.toUtf8()});
    if (!applied)
        return fail(applied.error().code, applied.error().detail);
    if (applied->rowCount() > 0)
        return {};
    auto sql = readResource(dir + QLatin1Char('/') + name);
    if (!sql)
        return fail(sql.error().code, sql.error().detail);
    DbTransaction tx(db);
    if (auto r = tx.begin(); !r)
        return r;
    if (auto r = db.execScript(*sql); !r)
        return fail(r.error().code, "migration " + name.toStdString() + ": " + r.error().detail);
    if (auto r = db.exec("insert into halvo_local.applied_migrations (name) values ($1)", {name.toUtf8()}); !r)
        return fail(r.error().code, r.error().detail);
    return tx.commit();
}

} // namespace

Result<void> installSchema(DbConnection &db)
{
    if (auto r = runScript(db, QStringLiteral(":/local-backend/sql/bootstrap.sql")); !r)
        return r;
    const QString migrations = QStringLiteral(":/local-backend/migrations");
    // QDir::Name sorts by file name, so "10_a.sql" runs before "2_b.sql"; migrations need
    // fixed-width prefixes to run in their intended order.
    const QStringList names = QDir(migrations).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (auto r = applyMigration(db, migrations, name); !r)
            return r;
    }
    // Runs last, after every migration has succeeded.
    return runScript(db, QStringLiteral(":/local-backend/sql/realtime_setup.sql"));
}

} // namespace halvo::localbackend
