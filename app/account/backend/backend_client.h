#pragma once
// The backend client: one per process (see SupabaseManager). Owns the session store, the browser
// launcher and the four service clients, which share one signed-in session. Main thread.

#include "auth_client.h"
#include "realtime_channel.h"
#include "realtime_client.h"
#include "rest_client.h"
#include "storage_client.h"

#include <QObject>

#include <memory>

namespace halvo::backend {

struct BackendOptions {
    QUrl url;       // the project's base URL, e.g. https://<ref>.supabase.co
    QString apiKey; // the project's public (anon / publishable) key
    AuthOptions auth;
    RealtimeOptions realtime;
};

class BackendClient : public QObject {
    Q_OBJECT
public:
    // The store lock, when given, is shared with the other processes that use the same store.
    BackendClient(BackendOptions options, std::unique_ptr<SessionStore> store,
                  std::unique_ptr<BrowserLauncher> browser, std::unique_ptr<SessionLock> storeLock = nullptr,
                  QObject *parent = nullptr);
    ~BackendClient() override;

    AuthClient &auth() { return *_auth; }
    RestClient &rest() { return *_rest; }
    RealtimeClient &realtime() { return *_realtime; }
    const StorageClient &storage() const { return _storage; }
    // Plain unauthenticated requests (public storage objects).
    HttpRequester &http() { return _http; }
    const QUrl &url() const { return _url; }

    // "sb-<first label of the host>-auth-token", the key under which the session is stored.
    static QString storageKey(const QUrl &url);

private:
    QUrl _url;
    HttpRequester _http;
    std::unique_ptr<SessionStore> _store;
    std::unique_ptr<SessionLock> _storeLock;
    std::unique_ptr<BrowserLauncher> _browser;
    std::unique_ptr<AuthClient> _auth;
    std::unique_ptr<RestClient> _rest;
    std::unique_ptr<RealtimeClient> _realtime;
    StorageClient _storage;
};

} // namespace halvo::backend
