/*
 * Builds the service keys, signing any missing anon or service-role key as a JWT from the secret
 * with fixed claims. Unchanged inputs give the same keys on every start.
 */
#include "dev_keys.h"

#include "jwt.h"

namespace halvo::localbackend {

namespace {

// Fixed dates (2025-12-12 and 2035-12-12) keep the derived keys the same on every start.
constexpr qint64 kKeyIssuedAt = 1765497600;
constexpr qint64 kKeyExpires = 2081030400;

QByteArray roleKey(const char *role, const QByteArray &secret)
{
    return jwt::sign(QJsonObject{{QStringLiteral("iss"), QStringLiteral("halvo-local-backend")},
                                 {QStringLiteral("role"), QString::fromLatin1(role)},
                                 {QStringLiteral("iat"), kKeyIssuedAt},
                                 {QStringLiteral("exp"), kKeyExpires}},
                     secret);
}

} // namespace

ServiceKeys makeServiceKeys(QByteArray jwtSecret, QByteArray anonKey, QByteArray serviceKey)
{
    ServiceKeys keys;
    keys.jwtSecret = jwtSecret.isEmpty() ? QByteArray(kDefaultJwtSecret) : std::move(jwtSecret);
    // keys.jwtSecret is used rather than the parameter, so when no secret is given the derived
    // keys are signed with the default one.
    keys.anonKey = anonKey.isEmpty() ? roleKey("anon", keys.jwtSecret) : std::move(anonKey);
    keys.serviceKey = serviceKey.isEmpty() ? roleKey("service_role", keys.jwtSecret) : std::move(serviceKey);
    return keys;
}

} // namespace halvo::localbackend
