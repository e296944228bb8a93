/*
 * Wraps libpq in owning types. DbConnection holds a PGconn and runs statements synchronously,
 * DbRows holds a PGresult read as text, and DbTransaction pairs BEGIN with a rollback on
 * destruction. Every statement goes through check, which keeps the result on success. On failure
 * it records the server's error fields in _lastError and reports Unavailable when the connection
 * is down, Protocol otherwise. A successful statement clears _lastError, so it describes only the
 * latest failure.
 */
#include "db_connection.h"

#include <libpq-fe.h>

#include <vector>

namespace halvo::localbackend {

DbRows::DbRows(pg_result *result) : _result(result) {}

// The moved-from object is left with a null result, which every accessor treats as zero rows of
// NULLs and the destructor skips.
DbRows::DbRows(DbRows &&other) noexcept : _result(std::exchange(other._result, nullptr)) {}

DbRows &DbRows::operator=(DbRows &&other) noexcept
{
    if (this != &other) {
        if (_result)
            PQclear(_result);
        _result = std::exchange(other._result, nullptr);
    }
    return *this;
}

DbRows::~DbRows()
{
    if (_result)
        PQclear(_result);
}

int DbRows::rowCount() const { return _result ? PQntuples(_result) : 0; }
int DbRows::columnCount() const { return _result ? PQnfields(_result) : 0; }

bool DbRows::isNull(int row, int column) const
{
    // Without a result every cell reads as NULL, so value returns an empty array.
    return !_result || PQgetisnull(_result, row, column);
}

QByteArray DbRows::value(int row, int column) const
{
    if (isNull(row, column))
        return {};
    return QByteArray(PQgetvalue(_result, row, column), PQgetlength(_result, row, column));
}

int DbRows::affectedRows() const
{
    // PQcmdTuples gives the count as text, empty for statements without one, which toInt turns
    // into 0.
    return _result ? QByteArray(PQcmdTuples(_result)).toInt() : 0;
}

DbConnection::~DbConnection() { close(); }

Result<void> DbConnection::open(const QString &socketDir, const QString &user, const QString &database)
{
    // Reopening closes any previous connection first, so open never leaks one.
    close();
    const QByteArray host = socketDir.toUtf8();
    const QByteArray userName = user.toUtf8();
    const QByteArray dbName = database.toUtf8();
    const char *keys[] = {"host", "user", "dbname", "application_name", "options", nullptr};
    const char *values[] = {host.constData(), userName.constData(), dbName.constData(),
                            "halvo-local-backend", "-c TimeZone=UTC -c DateStyle=ISO", nullptr};
    _conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(_conn) != CONNECTION_OK) {
        QString message = QString::fromUtf8(PQerrorMessage(_conn)).trimmed();
        // PQconnectdbParams returns an object even on failure, which must still be finished; the
        // message is copied out before that.
        PQfinish(_conn);
        _conn = nullptr;
        return fail(ErrorCode::Unavailable, message.toStdString());
    }
    // The empty processor discards server notices instead of letting libpq print them to stderr.
    PQsetNoticeProcessor(_conn, [](void *, const char *) {}, nullptr);
    return {};
}

void DbConnection::close()
{
    if (_conn) {
        PQfinish(_conn);
        _conn = nullptr;
    }
}

int DbConnection::socketDescriptor() const { return _conn ? PQsocket(_conn) : -1; }

Result<DbRows> DbConnection::exec(const QByteArray &sql, const QList<DbParam> &params)
{
    if (!_conn)
        return fail(ErrorCode::Unavailable, "database connection is closed");
    std::vector<const char *> values;
    values.reserve(size_t(params.size()));
    for (const DbParam &p : params)
        values.push_back(p ? p->constData() : nullptr);
    // Format arrays are null and the result format is 0, so parameters and results all travel as
    // text.
    return check(PQexecParams(_conn, sql.constData(), int(params.size()), nullptr, values.data(),
                              nullptr, nullptr, 0));
}

Result<void> DbConnection::execScript(const QByteArray &sql)
{
    if (!_conn)
        return fail(ErrorCode::Unavailable, "database connection is closed");
    // PQexec, unlike PQexecParams, accepts several semicolon-separated statements and returns the
    // result of the last one run.
    auto rows = check(PQexec(_conn, sql.constData()));
    if (!rows)
        return fail(rows.error().code, rows.error().detail);
    return {};
}

Result<DbRows> DbConnection::check(pg_result *result)
{
    // Wrapping the result at once clears it on every return path, failures included.
    DbRows rows(result);
    // A null result means libpq could not send the query at all; it is handled like a fatal error.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        _lastError = {};
        return rows;
    }
    auto field = [result](int code) {
        return result ? QString::fromUtf8(PQresultErrorField(result, code)) : QString();
    };
    _lastError = DbError{field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY),
                         field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT)};
    // Connection-level failures carry no primary message field, so libpq's connection message is
    // used instead.
    if (_lastError.message.isEmpty())
        _lastError.message = QString::fromUtf8(PQerrorMessage(_conn)).trimmed();
    if (PQstatus(_conn) != CONNECTION_OK)
        return fail(ErrorCode::Unavailable, _lastError.message.toStdString());
    return fail(ErrorCode::Protocol, _lastError.message.toStdString());
}

void DbConnection::rollbackKeepingError()
{
    // exec is bypassed so the ROLLBACK's own outcome does not overwrite _lastError.
    if (_conn)
        PQclear(PQexec(_conn, "ROLLBACK"));
}

DbTransaction::DbTransaction(DbConnection &db) : _db(db) {}

DbTransaction::~DbTransaction()
{
    if (_open)
        _db.rollbackKeepingError();
}

Result<void> DbTransaction::begin()
{
    auto r = _db.exec("BEGIN");
    if (!r)
        return fail(r.error().code, r.error().detail);
    _open = true;
    return {};
}

Result<void> DbTransaction::commit()
{
    // _open is cleared before COMMIT, so the destructor sends no ROLLBACK even when COMMIT fails.
    _open = false;
    auto r = _db.exec("COMMIT");
    if (!r)
        return fail(r.error().code, r.error().detail);
    return {};
}

} // namespace halvo::localbackend
