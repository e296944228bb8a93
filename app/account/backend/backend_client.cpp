/*
 * Builds the auth, rest and realtime clients on one shared HTTP requester and session store, and
 * tears them down before the members they borrow.
 */
#include "backend_client.h"

namespace halvo::backend {

BackendClient::BackendClient(BackendOptions options, std::unique_ptr<SessionStore> store,
                             std::unique_ptr<BrowserLauncher> browser, std::unique_ptr<SessionLock> storeLock,
                             QObject *parent)
    : QObject(parent), _url(options.url), _store(std::move(store)), _storeLock(std::move(storeLock)),
      _browser(std::move(browser)), _storage(options.url)
{
    // The client's own lock, when given, overrides any storeLock already in the options, so auth
    // takes it around its store refreshes.
    if (_storeLock)
        options.auth.storeLock = _storeLock.get();
    _auth = std::make_unique<AuthClient>(_http, options.url, options.apiKey, *_store, *_browser,
                                         std::move(options.auth));
    _rest = std::make_unique<RestClient>(_http, options.url, options.apiKey, *_auth);
    _realtime = std::make_unique<RealtimeClient>(options.url, options.apiKey, *_auth, std::move(options.realtime));
}

BackendClient::~BackendClient()
{
    // Realtime and rest hold auth by reference, so they go first and auth last.
    _realtime.reset();
    _rest.reset();
    _auth.reset();
}

QString BackendClient::storageKey(const QUrl &url)
{
    return QStringLiteral("sb-") + url.host().section(QLatin1Char('.'), 0, 0) + QStringLiteral("-auth-token");
}

} // namespace halvo::backend
