/*
 * Runs a transaction as the caller: begin opens it, then assumeCaller sets the role and claim
 * settings with set_config's local flag, so they end with the transaction.
 */
#include "caller_transaction.h"

#include <QJsonDocument>

namespace halvo::localbackend {

Result<void> assumeCaller(DbConnection &db, const Caller &caller)
{
    const QByteArray claims = QJsonDocument(caller.claims).toJson(QJsonDocument::Compact);
    // Parameter $1 sets both role and the role claim; claims go in as compact JSON and sub as the
    // user id.
    auto r = db.exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true),"
                     " set_config('request.jwt.claim.sub', $3, true),"
                     " set_config('request.jwt.claim.role', $1, true)",
                     {caller.role.toUtf8(), claims, caller.userId.toUtf8()});
    if (!r)
        return fail(r.error().code, r.error().detail);
    return {};
}

Result<void> CallerTransaction::begin()
{
    if (auto r = _tx.begin(); !r)
        return r;
    return assumeCaller(_db, _caller);
}

} // namespace halvo::localbackend
