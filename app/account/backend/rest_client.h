#pragma once
// Table reads and upserts over the REST interface (PostgREST), authenticated with the signed-in
// user's token (or the public key when nobody is signed in). Owned by BackendClient; main thread.
// Errors keep the server's message.

#include "auth_client.h"
#include "http_requester.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace halvo::backend {

struct EqualsFilter {
    QString column;
    QString value;
};

struct SelectQuery {
    QString table;
    QStringList columns;
    std::vector<EqualsFilter> filters;
    std::optional<int> limit;
};

struct UpsertOptions {
    std::optional<QString> onConflict; // the primary key decides when absent
};

class RestClient {
public:
    RestClient(HttpRequester &http, QUrl baseUrl, QString apiKey, AuthClient &auth);

    QCoro::Task<Result<QJsonArray>> select(SelectQuery query);
    // Inserts the row or merges it into the one it conflicts with; yields the stored row.
    QCoro::Task<Result<QJsonObject>> upsert(QString table, QJsonObject row, UpsertOptions options = {});

    // The URL a select is sent to (query string included).
    QUrl selectUrl(const SelectQuery &query) const;

private:
    // Signed out: with the public key. Signed in with a token that cannot be refreshed now:
    // fails, since the public key would be answered as if the user had no rows.
    QCoro::Task<Result<QNetworkRequest>> request(QUrl url);
    QUrl tableUrl(const QString &table) const;

    HttpRequester &_http;
    QUrl _baseUrl;
    QString _apiKey;
    AuthClient &_auth;
};

// Decodes every row or fails as a whole: a bad row fails the entire response.
template <typename T>
Result<std::vector<T>> decodeRows(const QJsonArray &rows, const std::function<Result<T>(const QJsonObject &)> &decode)
{
    std::vector<T> out;
    out.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isObject())
            return fail(ErrorCode::Protocol, "row " + std::to_string(i) + " is not an object");
        auto row = decode(rows.at(i).toObject());
        if (!row)
            return fail(row.error().code, "row " + std::to_string(i) + ": " + row.error().detail);
        out.push_back(std::move(row.value()));
    }
    return out;
}

} // namespace halvo::backend
