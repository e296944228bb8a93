#pragma once
// A transaction that runs as the caller: its role and JWT claims set LOCAL, as the hosted
// REST server does, so the tables' row-level security decides what the caller sees.

#include "caller.h"
#include "db_connection.h"

namespace halvo::localbackend {

class CallerTransaction {
public:
    CallerTransaction(DbConnection &db, const Caller &caller) : _db(db), _caller(caller), _tx(db) {}

    [[nodiscard]] Result<void> begin();
    [[nodiscard]] Result<void> commit() { return _tx.commit(); }

private:
    DbConnection &_db;
    const Caller &_caller;
    DbTransaction _tx;
};

// Sets role and claims for the rest of the current transaction.
[[nodiscard]] Result<void> assumeCaller(DbConnection &db, const Caller &caller);

} // namespace halvo::localbackend
