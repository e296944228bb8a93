/*
 * Builds auth error answers in one of two JSON shapes, chosen by the API-version header of the
 * request. The newer shape echoes the version back; the older shape puts the code in the
 * x-sb-error-code header.
 */
#include "auth_errors.h"

namespace halvo::localbackend {

namespace {
constexpr char kApiVersion[] = "2024-01-01";
}

HttpResponse authError(const HttpRequest &request, int status, const QString &code, const QString &message)
{
    const QByteArray version = request.header("x-supabase-api-version");
    // A plain byte comparison: any version string that sorts at or after kApiVersion gets the
    // newer shape, and a missing header gets the legacy one.
    if (!version.isEmpty() && version >= QByteArray(kApiVersion)) {
        HttpResponse r = HttpResponse::json(status, QJsonObject{{QStringLiteral("code"), code},
                                                                {QStringLiteral("message"), message}});
        r.setHeader("X-Supabase-Api-Version", kApiVersion);
        return r;
    }
    // In the legacy body, "code" carries the numeric status and the string code moves to
    // error_code.
    HttpResponse r = HttpResponse::json(status, QJsonObject{{QStringLiteral("code"), status},
                                                            {QStringLiteral("error_code"), code},
                                                            {QStringLiteral("msg"), message}});
    r.setHeader("x-sb-error-code", code.toUtf8());
    return r;
}

} // namespace halvo::localbackend
