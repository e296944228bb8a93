/*
 * Builds the redirect allow list from URL strings and checks sign-in redirect targets against it.
 * The constructor keeps only entries that parse strictly and have both a scheme and a host.
 * allows() then tries the kept entries in order and accepts on the first match.
 */
#include "redirect_policy.h"

namespace halvo::localbackend {

QStringList RedirectPolicy::defaultAllowList()
{
    return {QStringLiteral("halvo://login-callback"), QStringLiteral("http://127.0.0.1"),
            QStringLiteral("http://localhost"), QStringLiteral("http://[::1]")};
}

RedirectPolicy::RedirectPolicy(const QStringList &allowList)
{
    for (const QString &entry : allowList) {
        QUrl url(entry, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
            _entries.append(url);
    }
}

bool RedirectPolicy::allows(const QString &redirectTo) const
{
    const QUrl url(redirectTo, QUrl::StrictMode);
    // A target with user info, no host or a relative form is refused before any entry is compared.
    if (!url.isValid() || url.isRelative() || !url.userInfo().isEmpty() || url.host().isEmpty())
        return false;
    for (const QUrl &entry : _entries) {
        if (url.scheme().compare(entry.scheme(), Qt::CaseInsensitive) != 0
            || url.host().compare(entry.host(), Qt::CaseInsensitive) != 0)
            continue;
        if (entry.port() != -1 && url.port() != entry.port())
            continue;
        const QString entryPath = entry.path();
        // An entry path "/app" matches "/app" and "/app/x" but not "/apples". An empty or "/"
        // entry path matches every path.
        if (entryPath.isEmpty() || entryPath == QStringLiteral("/") || url.path() == entryPath
            || url.path().startsWith(entryPath.endsWith(QLatin1Char('/')) ? entryPath : entryPath + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace halvo::localbackend
