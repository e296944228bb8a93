#pragma once
// Decides which subscriptions a row change reaches, in the database: the changed row is put
// into the table's probe copy (same read policies and grants, see realtime_setup.sql) and
// selected under the subscriber's role and claims with each subscription's filter, in a
// transaction that is rolled back. So row-level security decides, and filter values compare
// with the column's own type (UUIDs as UUIDs, whatever their letter case).

#include "caller.h"
#include "change_feed.h"
#include "common/result.h"
#include "rest_query.h"

#include <QList>

#include <optional>

namespace halvo::localbackend {

class DbConnection;

using RowFilter = std::optional<RestFilter>;   // nullopt: every row

class ChangeVisibility {
public:
    explicit ChangeVisibility(DbConnection &db) : _db(db) {}

    // One answer per filter; all false when the caller may not read the row.
    [[nodiscard]] Result<QList<bool>> check(const RowChange &change, const Caller &caller,
                                            const QList<RowFilter> &filters);
    // Whether the filter can be evaluated on the table (known column, value of the right type).
    [[nodiscard]] Result<void> validate(const QString &schema, const QString &table, const RowFilter &filter);

private:
    DbConnection &_db;
};

} // namespace halvo::localbackend
