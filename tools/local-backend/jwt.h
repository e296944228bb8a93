#pragma once
// HS256 JSON Web Tokens (RFC 7519) as the hosted auth service issues them with a shared
// secret. Pure functions; the caller passes the current time.

#include <QByteArray>
#include <QJsonObject>

namespace halvo::localbackend::jwt {

enum class Problem { None, Malformed, BadSignature, Expired };

struct Verified {
    Problem problem = Problem::Malformed;
    QJsonObject claims;     // filled whenever the signature is good, expired or not
};

QByteArray sign(const QJsonObject &claims, const QByteArray &secret);
Verified verify(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds);

} // namespace halvo::localbackend::jwt
