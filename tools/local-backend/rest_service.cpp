/*
 * Serves REST table requests. handle() resolves the caller, checks the schema profile and finds
 * the table in the catalog. execute() then parses the query, reads the body for writes, has
 * RestSqlBuilder build one statement and runs it inside a CallerTransaction. The statement yields
 * a JSON array text, a row count and, for inserts, whether any row was new. From these execute()
 * sets the status, the body, Content-Range and Preference-Applied. Every failure returns a
 * PostgREST-style error object built by restError.
 */
#include "rest_service.h"

#include "caller_transaction.h"
#include "db_connection.h"
#include "rest_sql.h"

#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcRest, "halvo.local-backend.rest")

namespace halvo::localbackend {

namespace {

// Accept media type asking for one object instead of an array; it is matched as a substring of the
// Accept header.
constexpr char kSingleObject[] = "application/vnd.pgrst.object+json";

// Empty details and hints become JSON null rather than empty strings.
QJsonValue orNull(const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

// Maps a PostgreSQL SQLSTATE to an HTTP status, and the test order matters. 23505 and 23503 are
// checked before the 23 class, so they give 409 while other 23xxx states give 400. 42501 gives 401
// to the anon role and 403 to any other role. Unlisted states give 500.
int statusForSqlState(const QString &state, const Caller &caller)
{
    if (state == QStringLiteral("42501"))
        return caller.role == QStringLiteral("anon") ? 401 : 403;
    if (state == QStringLiteral("23505") || state == QStringLiteral("23503"))
        return 409;
    if (state == QStringLiteral("42P01") || state == QStringLiteral("42883"))
        return 404;
    if (state == QStringLiteral("25006"))
        return 405;
    if (state.startsWith(QStringLiteral("08")))
        return 503;
    if (state.startsWith(QStringLiteral("22")) || state.startsWith(QStringLiteral("23"))
        || state == QStringLiteral("42703") || state == QStringLiteral("42P10")
        || state == QStringLiteral("21000") || state == QStringLiteral("P0001"))
        return 400;
    return 500;
}

struct Preferences {
    QString resolution;   // merge-duplicates, ignore-duplicates or empty
    bool representation = false;
};

// Items are compared whole after trimming, so unknown or malformed items are ignored. If both
// resolutions appear, the later one wins. mid(11) drops "resolution=", leaving e.g.
// "merge-duplicates".
Preferences parsePrefer(const QByteArray &header)
{
    Preferences p;
    for (const QByteArray &item : header.split(',')) {
        const QByteArray t = item.trimmed();
        if (t == "resolution=merge-duplicates" || t == "resolution=ignore-duplicates")
            p.resolution = QString::fromLatin1(t.mid(11));
        else if (t == "return=representation")
            p.representation = true;
    }
    return p;
}

// The body's rows as one JSON array text, and the columns they name (or columns=).
bool readRows(const QByteArray &body, const QStringList &columnsParam, bool singleRowOnly,
              QByteArray *rowsJson, QStringList *columns, QString *problem)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    QJsonArray rows;
    // A lone object is wrapped in a one-element array. An array is taken only when singleRowOnly
    // is false, which is how PATCH is held to one object. Invalid JSON reports "Empty or invalid
    // json"; valid JSON of the wrong shape reports "Expected a JSON object".
    if (doc.isObject())
        rows.append(doc.object());
    else if (doc.isArray() && !singleRowOnly)
        rows = doc.array();
    else {
        *problem = parseError.error != QJsonParseError::NoError
            ? QStringLiteral("Empty or invalid json") : QStringLiteral("Expected a JSON object");
        return false;
    }
    QStringList names = columnsParam;
    // Without columns=, the names are the union of keys over all rows in first-seen order, each
    // row's keys in QJsonObject's sorted order. For example, [{"b":1},{"a":2}] gives b, a. A
    // non-object array element rejects the body.
    if (names.isEmpty()) {
        QSet<QString> seen;
        for (const QJsonValue &row : rows) {
            if (!row.isObject()) {
                *problem = QStringLiteral("All object keys must match");
                return false;
            }
            for (const QString &key : row.toObject().keys()) {
                if (!seen.contains(key)) {
                    seen.insert(key);
                    names.append(key);
                }
            }
        }
    }
    *rowsJson = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    *columns = names;
    return true;
}

} // namespace

// The body always carries all four keys, even when details and hint are empty.
HttpResponse restError(int status, const QString &code, const QString &message, const QString &details,
                       const QString &hint)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("code"), code},
                                                  {QStringLiteral("message"), message},
                                                  {QStringLiteral("details"), orNull(details)},
                                                  {QStringLiteral("hint"), orNull(hint)}});
}

RestService::RestService(DbConnection &db, const Catalog &catalog, const CallerResolver &callers,
                         std::function<qint64()> nowSeconds)
    : _db(db), _catalog(catalog), _callers(callers), _now(std::move(nowSeconds))
{
}

HttpResponse RestService::handle(const HttpRequest &request)
{
    const QByteArray bearer = bearerToken(request.header("authorization"));
    CallerRefusal refusal;
    // A bearer token takes precedence, and the apikey header is used only when Authorization has
    // none. The refusal text is echoed in the WWW-Authenticate challenge.
    std::optional<Caller> caller = _callers.resolve(bearer.isEmpty() ? request.header("apikey") : bearer,
                                                   _now(), &refusal);
    if (!caller) {
        HttpResponse r = restError(401, refusal.code, refusal.message);
        r.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\""
                                            + refusal.message.toUtf8() + "\"");
        return r;
    }
    // Reads check Accept-Profile and writes check Content-Profile. Only an absent header or
    // "public" passes.
    const QByteArray profile = request.method == "GET" || request.method == "HEAD"
        ? request.header("accept-profile") : request.header("content-profile");
    if (!profile.isEmpty() && profile != "public")
        return restError(406, QStringLiteral("PGRST106"), QStringLiteral("The schema must be one of the following: public"));
    const QString name = request.path.mid(QStringLiteral("/rest/v1/").size());
    // A name with a further slash is answered as not found without a lookup, and only the public
    // schema is searched.
    const TableInfo *table = name.contains(QLatin1Char('/')) ? nullptr : _catalog.table(QStringLiteral("public"), name);
    if (!table)
        return restError(404, QStringLiteral("PGRST205"),
                         QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name));
    return execute(request, *caller, *table);
}

HttpResponse RestService::execute(const HttpRequest &request, const Caller &caller, const TableInfo &table)
{
    auto query = parseRestQuery(request.query);
    if (!query)
        return restError(400, QStringLiteral("PGRST100"), QString::fromStdString(query.error().detail));
    const Preferences prefer = parsePrefer(request.header("prefer"));
    // Decides both the 406 check on the row count and the unwrapping of the array body further
    // down.
    const bool single = request.header("accept").contains(kSingleObject);
    const bool isRead = request.method == "GET" || request.method == "HEAD";
    const RestSqlBuilder builder(table, *query);

    RestSqlError sqlError;
    std::optional<SqlStatement> statement;
    QStringList bodyColumns;
    QByteArray rows;
    QString problem;
    if (isRead) {
        statement = builder.select(&sqlError);
    } else if (request.method == "POST" || request.method == "PATCH") {
        const bool patch = request.method == "PATCH";
        if (!readRows(request.body, query->columns, patch, &rows, &bodyColumns, &problem))
            return restError(400, QStringLiteral("PGRST102"), problem);
        // Every body column is checked against the table here, so an unknown name gets PGRST204
        // instead of a database error.
        for (const QString &c : bodyColumns) {
            if (!table.column(c))
                return restError(400, QStringLiteral("PGRST204"),
                                 QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(c, table.name));
        }
        if (patch) {
            const QByteArray object = rows.mid(1, rows.size() - 2);   // the one object of the array
            statement = builder.update(object, bodyColumns, &sqlError);
        } else {
            // merge-duplicates gives an upsert that updates, ignore-duplicates one that skips
            // existing rows, and no resolution a plain insert.
            const WriteKind kind = prefer.resolution == QStringLiteral("merge-duplicates") ? WriteKind::UpsertMerge
                : prefer.resolution == QStringLiteral("ignore-duplicates")                   ? WriteKind::UpsertIgnore
                                                                                             : WriteKind::Insert;
            statement = builder.insert(rows, bodyColumns, kind, &sqlError);
        }
    } else if (request.method == "DELETE") {
        statement = builder.remove(&sqlError);
    } else {
        return restError(405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(request.method)));
    }
    // Builder failures, such as an unknown column or a missing filter on PATCH or DELETE, return
    // 400 with the builder's code before any transaction begins.
    if (!statement)
        return restError(400, sqlError.code, sqlError.message);

    // The statement runs as the caller inside tx, and every error return below it happens before
    // commit().
    CallerTransaction tx(_db, caller);
    if (auto r = tx.begin(); !r) {
        qCWarning(lcRest, "cannot begin a transaction: %s", r.error().detail.c_str());
        return restError(503, QStringLiteral("PGRST000"), QStringLiteral("Database client error"));
    }
    auto result = _db.exec(statement->sql, statement->params);
    if (!result) {
        const DbError &e = _db.lastError();
        const int status = statusForSqlState(e.sqlState, caller);
        if (status == 500)
            qCWarning(lcRest, "%s: %s", qPrintable(e.sqlState), qPrintable(e.message));
        return restError(status, e.sqlState, e.message, e.detail, e.hint);
    }
    // The single result row holds the JSON array text in column 0 and the row count in column 1.
    // For inserts only, column 2 holds the inserted flag as "t" or "f".
    const QByteArray json = result->value(0, 0);
    const qint64 count = result->value(0, 1).toLongLong();
    const bool inserted = result->columnCount() > 2 && result->value(0, 2) == "t";
    // Checked before commit, so a write with return=representation that touches, say, 2 rows under
    // the object Accept header is answered 406 and never committed.
    if (single && (isRead || prefer.representation) && count != 1) {
        return restError(406, QStringLiteral("PGRST116"), QStringLiteral("Cannot coerce the result to a single JSON object"),
                         QStringLiteral("The result contains %1 rows").arg(count));
    }
    if (auto r = tx.commit(); !r)
        return restError(500, _db.lastError().sqlState, _db.lastError().message);

    // POST gives 201 for a plain insert or when any row was new, and 200 for an upsert that only
    // touched existing rows. Other methods without a body get 204, while POST keeps 201 or 200
    // even with no body.
    int status = 200;
    if (request.method == "POST")
        status = (inserted || prefer.resolution.isEmpty()) ? 201 : 200;
    const bool withBody = isRead || prefer.representation;
    if (!withBody && request.method != "POST")
        status = 204;
    HttpResponse response;
    response.status = status;
    if (withBody) {
        // rawJson builds a fresh response, so the status is passed again here.
        response = HttpResponse::rawJson(status, json);
        if (single) {
            // json_agg of exactly one row: the object is the text between the brackets.
            const QByteArray trimmed = json.trimmed();
            response.body = trimmed.mid(1, trimmed.size() - 2).trimmed();
            response.setHeader("Content-Type", "application/vnd.pgrst.object+json; charset=utf-8");
        }
    }
    if (isRead)
        response.setHeader("Content-Range", count > 0 ? "0-" + QByteArray::number(count - 1) + "/*" : QByteArray("*/*"));
    else
        response.setHeader("Content-Range", "*/*");
    // Echoes only the preferences acted on: resolution for POST only, and return=representation
    // for any method.
    QByteArrayList applied;
    if (!prefer.resolution.isEmpty() && request.method == "POST")
        applied.append("resolution=" + prefer.resolution.toLatin1());
    if (prefer.representation)
        applied.append("return=representation");
    if (!applied.isEmpty())
        response.setHeader("Preference-Applied", applied.join(", "));
    return response;
}

} // namespace halvo::localbackend
