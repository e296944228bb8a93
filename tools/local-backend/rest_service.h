#pragma once
// The REST API (/rest/v1/<table>): reads, inserts, upserts, updates and deletes, each run
// inside a transaction as the calling role with its JWT claims, so row-level security
// decides what is seen and written. Synchronous; main thread.

#include "caller.h"
#include "catalog.h"
#include "http_message.h"

#include <functional>

namespace halvo::localbackend {

class DbConnection;

class RestService {
public:
    RestService(DbConnection &db, const Catalog &catalog, const CallerResolver &callers,
                std::function<qint64()> nowSeconds);

    HttpResponse handle(const HttpRequest &request);

private:
    HttpResponse execute(const HttpRequest &request, const Caller &caller, const TableInfo &table);

    DbConnection &_db;
    const Catalog &_catalog;
    const CallerResolver &_callers;
    std::function<qint64()> _now;
};

HttpResponse restError(int status, const QString &code, const QString &message,
                       const QString &details = {}, const QString &hint = {});

} // namespace halvo::localbackend
