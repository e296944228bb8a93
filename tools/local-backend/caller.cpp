/*
 * Decides who is calling. bearerToken pulls the token out of an Authorization header, and the key
 * checks compare a token against the configured keys in constant time. resolve first matches the
 * anon and service keys by value, then verifies anything else as a JWT and fills *refusal with a
 * code and message when it rejects the token.
 */
#include "caller.h"

#include "crypto.h"
#include "jwt.h"

namespace halvo::localbackend {

QByteArray bearerToken(const QByteArray &authorizationHeader)
{
    const QByteArray value = authorizationHeader.trimmed();
    // The scheme match ignores case and needs more bytes than "Bearer " itself: "  bearer abc "
    // gives "abc", while "Bearer " alone gives empty.
    if (value.size() > 7 && value.left(7).toLower() == "bearer ")
        return value.mid(7).trimmed();
    return {};
}

bool CallerResolver::isProjectKey(const QByteArray &key) const
{
    // An empty key is refused before any comparison.
    return !key.isEmpty()
        && (crypto::equalConstantTime(key, _keys.anonKey) || crypto::equalConstantTime(key, _keys.serviceKey));
}

bool CallerResolver::isServiceKey(const QByteArray &key) const
{
    return !key.isEmpty() && crypto::equalConstantTime(key, _keys.serviceKey);
}

std::optional<Caller> CallerResolver::resolve(const QByteArray &token, qint64 nowSeconds,
                                              CallerRefusal *refusal) const
{
    // Keys given as options need not be JWTs, so they are recognised by value first.
    if (crypto::equalConstantTime(token, _keys.anonKey) || crypto::equalConstantTime(token, _keys.serviceKey)) {
        // If both keys compare equal to the token, the service role wins.
        const bool service = crypto::equalConstantTime(token, _keys.serviceKey);
        Caller caller;
        caller.role = service ? QStringLiteral("service_role") : QStringLiteral("anon");
        caller.claims = QJsonObject{{QStringLiteral("role"), caller.role}};
        return caller;
    }
    const jwt::Verified verified = jwt::verify(token, _keys.jwtSecret, nowSeconds);
    if (verified.problem == jwt::Problem::Malformed || verified.problem == jwt::Problem::BadSignature) {
        // The part count is the number of dots plus one; "a.b" gives 2, reported as "got 2".
        const qsizetype parts = token.count('.') + 1;
        // Three parts that do not decode, or an algorithm other than HS256 ("none" included),
        // are refused like a bad signature: the part count is not what is wrong.
        *refusal = {QStringLiteral("PGRST301"), verified.problem == jwt::Problem::Malformed && parts != 3
                        ? QStringLiteral("Expected 3 parts in JWT; got %1").arg(parts)
                        : QStringLiteral("JWSError JWSInvalidSignature")};
        return std::nullopt;
    }
    if (verified.problem == jwt::Problem::Expired) {
        *refusal = {QStringLiteral("PGRST303"), QStringLiteral("JWT expired")};
        return std::nullopt;
    }
    Caller caller;
    caller.claims = verified.claims;
    caller.role = verified.claims.value(QStringLiteral("role")).toString();
    caller.userId = verified.claims.value(QStringLiteral("sub")).toString();
    // exp is read as a double and truncated; a missing exp gives 0.
    caller.expiresAt = qint64(verified.claims.value(QStringLiteral("exp")).toDouble());
    // A verified token with any role outside these three, including an empty one, is refused.
    if (caller.role != QStringLiteral("anon") && caller.role != QStringLiteral("authenticated")
        && caller.role != QStringLiteral("service_role")) {
        *refusal = {QStringLiteral("PGRST303"), QStringLiteral("JWT claims are invalid: unknown role")};
        return std::nullopt;
    }
    return caller;
}

} // namespace halvo::localbackend
