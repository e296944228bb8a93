/*
 * Signs and checks HS256 tokens. sign base64url-encodes a fixed header and the claims, joins them
 * with '.', and appends an HMAC-SHA256 of that text. verify reverses these steps and recomputes
 * the HMAC over the two encoded parts exactly as they were received.
 */
#include "jwt.h"

#include "crypto.h"

#include <QJsonDocument>
#include <QList>

namespace halvo::localbackend::jwt {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encodePart(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
}

} // namespace

QByteArray sign(const QJsonObject &claims, const QByteArray &secret)
{
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QByteArray signingInput = encodePart(header) + '.' + encodePart(claims);
    return signingInput + '.' + crypto::hmacSha256(secret, signingInput).toBase64(kBase64Url);
}

Verified verify(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds)
{
    // Anything other than exactly three dot-separated parts returns the default problem,
    // Malformed, with no claims.
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return {};
    auto decode = [](const QByteArray &part) {
        auto result = QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding
                                                         | QByteArray::AbortOnBase64DecodingErrors);
        return result ? QJsonDocument::fromJson(*result) : QJsonDocument();
    };
    const QJsonDocument header = decode(parts[0]);
    const QJsonDocument payload = decode(parts[1]);
    if (!header.isObject() || !payload.isObject()
        || header.object().value(QStringLiteral("alg")).toString() != QStringLiteral("HS256"))
        return {};
    auto signature = QByteArray::fromBase64Encoding(parts[2], QByteArray::Base64UrlEncoding
                                                               | QByteArray::AbortOnBase64DecodingErrors);
    if (!signature)
        return {};
    // The HMAC covers the received text, not re-encoded JSON, so key order or spacing inside the
    // token cannot change the result.
    const QByteArray expected = crypto::hmacSha256(secret, parts[0] + '.' + parts[1]);
    if (!crypto::equalConstantTime(expected, *signature))
        return {Problem::BadSignature, {}};
    Verified verified{Problem::None, payload.object()};
    const QJsonValue exp = verified.claims.value(QStringLiteral("exp"));
    // exp is compared in whole seconds, and a token is expired from that second on: exp 1000 with
    // now 1000 gives Expired. A token with no exp, or a non-numeric one, never expires.
    if (exp.isDouble() && qint64(exp.toDouble()) <= nowSeconds)
        verified.problem = Problem::Expired;
    return verified;
}

} // namespace halvo::localbackend::jwt
