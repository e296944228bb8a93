/*
 * Finds the backend endpoint in the information dictionary, using built-in values where needed,
 * and checks that its URL is usable. It then builds the process-wide backend client once. The
 * client's session lives in a keyring store with a JSON file behind it, and a lock file sits
 * beside that file; both are named from a key derived from the URL. Any configuration failure
 * logs, prints and ends the process.
 */
#include "supabase_manager.h"

#include "info_build_values.h"

#include "app/account/backend/file_session_lock.h"
#include "app/account/backend/keyring_or_file_session_store.h"

#include <QLoggingCategory>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcSupabase, "pemra.Halvo.HalvoMac.supabase")

namespace halvo::account {

BackendEndpoint builtInEndpoint()
{
    return {QStringLiteral(HALVO_BUILTIN_SUPABASE_URL), QStringLiteral(HALVO_BUILTIN_SUPABASE_ANON_KEY)};
}

// Each key falls back on its own, so a dictionary that gives only the URL still uses the built-in
// key.
BackendEndpoint backendEndpoint(const InfoDictionary &info)
{
    const BackendEndpoint builtIn = builtInEndpoint();
    return {info.stringOr(QStringLiteral("SUPABASE_URL"), builtIn.urlText),
            info.stringOr(QStringLiteral("SUPABASE_ANON_KEY"), builtIn.apiKey)};
}

std::optional<QUrl> parseBackendUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

namespace {

// The message goes to both the log category and stderr, so it is seen even where log output is
// filtered. Then the process exits with a failure status.
[[noreturn]] void stop(const QString &message)
{
    qCCritical(lcSupabase, "%s", qUtf8Printable(message));
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    std::exit(EXIT_FAILURE);
}

} // namespace

SupabaseManager &SupabaseManager::shared()
{
    // The static is initialised only once, even with concurrent callers, and both failure paths
    // exit inside the lambda, so the lambda never returns null.
    static SupabaseManager *instance = [] {
        auto info = InfoDictionary::load();
        if (!info)
            stop(QString::fromStdString(info.error().detail));
        const BackendEndpoint endpoint = backendEndpoint(info.value());
        const auto url = parseBackendUrl(endpoint.urlText);
        if (!url)
            stop(QStringLiteral("Invalid Supabase URL"));

        // Since the key comes from the URL, each backend gets its own files: "<data
        // dir>/halvo/<key>.json" for the session and "<key>.lock" for the lock.
        const QString key = backend::BackendClient::storageKey(*url);
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/halvo/") + key;
        const QString file = base + QStringLiteral(".json");
        auto store = std::make_unique<backend::KeyringOrFileSessionStore>(
            std::make_unique<backend::KeychainSessionStore>(QStringLiteral("pemra.Halvo.HalvoMac"), key),
            std::make_unique<backend::FileSessionStore>(file));
        backend::BackendOptions options{*url, endpoint.apiKey, {}, {}};
        // Every halvo process of the user (the running one, login, whoami) shares the store.
        return new SupabaseManager(std::make_unique<backend::BackendClient>(
            std::move(options), std::move(store), std::make_unique<backend::DesktopBrowserLauncher>(),
            std::make_unique<backend::FileSessionLock>(base + QStringLiteral(".lock"))));
    }();
    return *instance;
}

} // namespace halvo::account
