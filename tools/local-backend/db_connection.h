#pragma once
// One libpq connection to the stand-in's own PostgreSQL, used synchronously from the main
// thread. Errors carry the SQLSTATE so callers can map them to HTTP answers.

#include "common/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct pg_conn;
struct pg_result;

namespace halvo::localbackend {

struct DbError {
    QString sqlState;   // five characters, empty for connection trouble
    QString message;
    QString detail;
    QString hint;
};

// Parameters travel as text (or NULL); PostgreSQL infers their types from the statement.
using DbParam = std::optional<QByteArray>;

class DbRows {
public:
    DbRows() = default;
    explicit DbRows(pg_result *result);
    DbRows(DbRows &&other) noexcept;
    DbRows &operator=(DbRows &&other) noexcept;
    DbRows(const DbRows &) = delete;
    DbRows &operator=(const DbRows &) = delete;
    ~DbRows();

    int rowCount() const;
    int columnCount() const;
    bool isNull(int row, int column) const;
    QByteArray value(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(value(row, column)); }
    int affectedRows() const;

private:
    pg_result *_result = nullptr;
};

class DbConnection {
public:
    DbConnection() = default;
    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    // socketDir: the directory holding the server's Unix socket.
    [[nodiscard]] Result<void> open(const QString &socketDir, const QString &user, const QString &database);
    void close();
    bool isOpen() const { return _conn != nullptr; }

    // Runs one statement. On failure lastError() holds the server's error fields.
    [[nodiscard]] Result<DbRows> exec(const QByteArray &sql, const QList<DbParam> &params = {});
    // Runs a script of several statements (no parameters).
    [[nodiscard]] Result<void> execScript(const QByteArray &sql);
    const DbError &lastError() const { return _lastError; }
    // Ends an open transaction without replacing lastError(), which may explain why.
    void rollbackKeepingError();

    int socketDescriptor() const;
    pg_conn *raw() const { return _conn; }

private:
    Result<DbRows> check(pg_result *result);

    pg_conn *_conn = nullptr;
    DbError _lastError;
};

// BEGIN … COMMIT around a unit of work; rolls back unless committed.
class DbTransaction {
public:
    explicit DbTransaction(DbConnection &db);
    ~DbTransaction();
    DbTransaction(const DbTransaction &) = delete;
    DbTransaction &operator=(const DbTransaction &) = delete;

    [[nodiscard]] Result<void> begin();
    [[nodiscard]] Result<void> commit();

private:
    DbConnection &_db;
    bool _open = false;
};

} // namespace halvo::localbackend
