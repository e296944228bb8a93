/*
 * Converts between the auth service's JSON and the Session and AuthUser structs. sessionFromJson
 * checks the token fields, fills in a missing absolute expiry from the relative one, and hands the
 * nested "user" object to userFromJson, putting "session " in front of its failure detail.
 * sessionToJson writes every field back, including the user's raw object. A stored session that is
 * read again therefore keeps its expires_at instead of having it computed afresh.
 */
#include "session.h"

namespace halvo::backend {

Result<AuthUser> userFromJson(const QJsonObject &json)
{
    // QUuid::fromString yields a null id for a missing key as well as for malformed text, so both
    // fail the same way.
    const QUuid id = QUuid::fromString(json.value(QLatin1String("id")).toString());
    if (id.isNull())
        return fail(ErrorCode::Protocol, "user without a valid id");
    AuthUser user{id, std::nullopt, json};
    const QJsonValue email = json.value(QLatin1String("email"));
    // An email that is absent, not a string or empty leaves the optional unset rather than holding
    // an empty string.
    if (email.isString() && !email.toString().isEmpty())
        user.email = email.toString();
    return user;
}

Result<Session> sessionFromJson(const QJsonObject &json, qint64 nowSecs)
{
    Session s;
    s.accessToken = json.value(QLatin1String("access_token")).toString();
    s.refreshToken = json.value(QLatin1String("refresh_token")).toString();
    s.tokenType = json.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    s.expiresIn = json.value(QLatin1String("expires_in")).toInteger();
    s.expiresAt = json.value(QLatin1String("expires_at")).toInteger();
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || (s.expiresIn <= 0 && s.expiresAt <= 0))
        return fail(ErrorCode::Protocol, "incomplete session");
    // For example, expires_in 3600 at nowSecs 1000 gives expires_at 4600; any stored expires_at
    // above zero is kept as it is.
    if (s.expiresAt <= 0)
        s.expiresAt = nowSecs + s.expiresIn;
    auto user = userFromJson(json.value(QLatin1String("user")).toObject());
    if (!user)
        return fail(ErrorCode::Protocol, "session " + user.error().detail);
    s.user = std::move(user.value());
    return s;
}

QJsonObject sessionToJson(const Session &s)
{
    return QJsonObject{
        {QStringLiteral("access_token"), s.accessToken},
        {QStringLiteral("refresh_token"), s.refreshToken},
        {QStringLiteral("token_type"), s.tokenType},
        {QStringLiteral("expires_in"), s.expiresIn},
        {QStringLiteral("expires_at"), s.expiresAt},
        {QStringLiteral("user"), s.user.raw},
    };
}

} // namespace halvo::backend
