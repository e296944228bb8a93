#pragma once
// HTTP/1.1 request and response values passed between the server and the services.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace halvo::localbackend {

struct HttpRequest {
    QByteArray method;
    QString path;                          // percent-decoded, without the query
    QByteArray rawQuery;                   // as sent, without '?'
    QList<QPair<QString, QString>> query;  // decoded, in order, repeats kept
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    QString queryValue(const QString &key) const;
    bool hasQuery(const QString &key) const;
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    HttpResponse &setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray headerValue(const QByteArray &name) const;

    static HttpResponse json(int status, const QJsonObject &body);
    static HttpResponse json(int status, const QJsonArray &body);
    static HttpResponse rawJson(int status, const QByteArray &body);
    static HttpResponse empty(int status);
    static HttpResponse redirect(const QByteArray &location);
    static HttpResponse html(int status, const QByteArray &body);
};

QByteArray reasonPhrase(int status);

} // namespace halvo::localbackend
