/*
 * Builds PostgREST URLs at /rest/v1/<table> under the base path and sends authenticated requests
 * through HttpRequester. select and upsert both await request() first, which adds the apikey and
 * bearer headers. Each then adds its own headers, sends the request, turns a non-success status
 * into the error from errorFromResponse, and checks the JSON shape of the body.
 */
#include "rest_client.h"

#include <QJsonDocument>
#include <QPointer>

namespace halvo::backend {
namespace {

QString encoded(const QString &value)
{
    // Every name and value in a query is percent-encoded, so commas, ampersands or equals signs
    // inside them cannot split the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

RestClient::RestClient(HttpRequester &http, QUrl baseUrl, QString apiKey, AuthClient &auth)
    : _http(http), _baseUrl(std::move(baseUrl)), _apiKey(std::move(apiKey)), _auth(auth)
{
}

QUrl RestClient::tableUrl(const QString &table) const
{
    QUrl url = _baseUrl;
    QString path = url.path();
    // A trailing slash is dropped so the path never gets a double slash.
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/rest/v1/") + table);
    return url;
}

QUrl RestClient::selectUrl(const SelectQuery &query) const
{
    // For example, columns id and name, a filter user_id = abc and limit 10 give
    // select=id%2Cname&user_id=eq.abc&limit=10. With no columns the select is *.
    QStringList parts{QStringLiteral("select=") + encoded(query.columns.isEmpty() ? QStringLiteral("*")
                                                                                  : query.columns.join(QLatin1Char(',')))};
    for (const auto &filter : query.filters)
        parts << encoded(filter.column) + QStringLiteral("=eq.") + encoded(filter.value);
    if (query.limit)
        parts << QStringLiteral("limit=%1").arg(*query.limit);
    QUrl url = tableUrl(query.table);
    url.setQuery(parts.join(QLatin1Char('&')));
    return url;
}

QCoro::Task<Result<QNetworkRequest>> RestClient::request(QUrl url)
{
    auto session = co_await _auth.session();
    // A failed session while a user is signed in returns that error; a failed session with nobody
    // signed in falls back to the public key.
    if (!session && _auth.currentSession())
        co_return Unexpected<Error>{session.error()};
    QNetworkRequest req(url);
    req.setRawHeader("apikey", _apiKey.toUtf8());
    // The bearer is the user's access token, or the public key when there is no session.
    req.setRawHeader("Authorization", "Bearer " + (session ? session->accessToken : _apiKey).toUtf8());
    co_return req;
}

QCoro::Task<Result<QJsonArray>> RestClient::select(SelectQuery query)
{
    auto prepared = co_await request(selectUrl(query));
    if (!prepared)
        co_return Unexpected<Error>{prepared.error()};
    QNetworkRequest req = std::move(prepared.value());
    req.setRawHeader("Accept", "application/json");
    // Reads come from the public schema.
    req.setRawHeader("Accept-Profile", "public");
    const QByteArray verb("GET");
    const HttpResponse response = co_await _http.send(req, verb);
    if (!response.isSuccess())
        co_return Unexpected<Error>{errorFromResponse(response)};
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    // Both unparsable text and a JSON value that is not an array are Protocol errors.
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        co_return fail(ErrorCode::Protocol, "The server's answer is not a JSON array");
    co_return doc.array();
}

QCoro::Task<Result<QJsonObject>> RestClient::upsert(QString table, QJsonObject row, UpsertOptions options)
{
    QUrl url = tableUrl(table);
    // For example, onConflict user_id gives the query on_conflict=user_id&select=*, and without it
    // the query is select=*.
    url.setQuery((options.onConflict ? QStringLiteral("on_conflict=") + encoded(*options.onConflict) + QLatin1Char('&')
                                     : QString())
                 + QStringLiteral("select=*"));
    auto prepared = co_await request(url);
    if (!prepared)
        co_return Unexpected<Error>{prepared.error()};
    QNetworkRequest req = std::move(prepared.value());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setRawHeader("Content-Profile", "public");
    // merge-duplicates makes the POST an upsert. return=representation, together with the
    // single-object media type, asks for the stored row as one object, which the check below
    // requires.
    req.setRawHeader("Prefer", "resolution=merge-duplicates, return=representation");
    req.setRawHeader("Accept", "application/vnd.pgrst.object+json");
    const QByteArray verb("POST");
    const HttpResponse response = co_await _http.send(req, verb, QJsonDocument(row).toJson(QJsonDocument::Compact));
    if (!response.isSuccess())
        co_return Unexpected<Error>{errorFromResponse(response)};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject())
        co_return fail(ErrorCode::Protocol, "The server's answer is not a JSON object");
    co_return doc.object();
}

} // namespace halvo::backend
