#pragma once
// The stand-in's keys. Without options they are fixed, well-known development values, so an
// unconfigured desktop build reaches the stand-in: the JWT secret is a setting with a public
// default, and the public (anon) and service keys are long-lived JWTs signed with it. They
// protect nothing; the stand-in serves 127.0.0.1 only.

#include <QByteArray>

namespace halvo::localbackend {

inline constexpr char kDefaultJwtSecret[] = "halvo-local-development-secret-Q9cdw6yIeycqY3lHgq8F3y0Q";

struct ServiceKeys {
    QByteArray jwtSecret;
    QByteArray anonKey;
    QByteArray serviceKey;
};

// Keys given empty are derived from the secret: the same secret always yields the same keys.
ServiceKeys makeServiceKeys(QByteArray jwtSecret, QByteArray anonKey, QByteArray serviceKey);

} // namespace halvo::localbackend
