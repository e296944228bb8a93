#pragma once
// Who is calling: the database role and JWT claims a request runs with, resolved from the
// project key and the Bearer token the way the hosted gateway and REST server do.

#include "dev_keys.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace halvo::localbackend {

struct Caller {
    QString role;          // anon, authenticated or service_role
    QJsonObject claims;    // exposed to SQL as request.jwt.claims
    QString userId;        // the sub claim; empty for key callers
    qint64 expiresAt = 0;  // 0 for the long-lived keys
};

struct CallerRefusal {
    QString code;      // PGRST301 (undecodable/bad signature) or PGRST303 (expired, bad claims)
    QString message;
};

class CallerResolver {
public:
    explicit CallerResolver(const ServiceKeys &keys) : _keys(keys) {}

    bool isProjectKey(const QByteArray &key) const;
    bool isServiceKey(const QByteArray &key) const;
    // A token that is neither key must be an unexpired JWT signed with the secret whose role
    // is one of the three API roles.
    std::optional<Caller> resolve(const QByteArray &token, qint64 nowSeconds, CallerRefusal *refusal) const;

private:
    const ServiceKeys &_keys;
};

QByteArray bearerToken(const QByteArray &authorizationHeader);

} // namespace halvo::localbackend
