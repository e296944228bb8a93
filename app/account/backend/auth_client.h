#pragma once
// The auth part of the backend client: the persisted, self-refreshing session, its events,
// password and browser (PKCE) sign-in, and sign-out. Owned by BackendClient; main thread.
// Errors carry the server's message; they never carry a token.

#include "auth_types.h"
#include "browser_launcher.h"
#include "event_stream.h"
#include "http_requester.h"
#include "session_store.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

namespace halvo::backend {

class AuthClient : public QObject {
    Q_OBJECT
public:
    AuthClient(HttpRequester &http, QUrl baseUrl, QString apiKey, SessionStore &store, BrowserLauncher &browser,
               AuthOptions options = {}, QObject *parent = nullptr);
    ~AuthClient() override;

    // The current session from the store, refreshed first when it is about to expire. Fails when
    // there is none, or when it expired and could not be refreshed. Only the server rejecting
    // the refresh token ends an expired session; while it cannot be reached the session is kept
    // (currentSession()) and refreshed again at every tick.
    QCoro::Task<Result<Session>> session();
    // The session held in memory right now, without waiting or refreshing (may be expired).
    const std::optional<Session> &currentSession() const { return _session; }

    // Auth events from now on, starting with InitialSession once the stored session was read.
    // Ends when the client is destroyed.
    std::shared_ptr<EventStream<AuthStateChange>> authStateChanges();

    QCoro::Task<Result<Session>> signInWithPassword(QString email, QString password);
    // Opens the provider's page in the browser and completes when handleCallbackUrl() receives
    // the redirect, fails with the cancellation error when cancelBrowserSignIn() is called, and
    // with the timeout error when no callback came within the browser sign-in timeout.
    QCoro::Task<Result<Session>> signInWithOAuth(OAuthProvider provider, QUrl redirectTo);
    // True when the URL belonged to the pending browser sign-in (it is then used up).
    bool handleCallbackUrl(const QUrl &url);
    bool cancelBrowserSignIn();
    bool hasPendingBrowserSignIn() const { return _pendingBrowser.has_value(); }

    // Forgets the session here first, then tells the server; a server failure is returned but
    // the local sign-out stands.
    QCoro::Task<Result<void>> signOut(SignOutScope scope = SignOutScope::Local);

    // Waits until the session store holds what memory holds.
    QCoro::Task<void> waitUntilPersisted();

    // Another process of this user signed in or refreshed: takes over what the store holds
    // (SIGNED_IN for a new user or after a sign-out here, TOKEN_REFRESHED for the same user).
    // An empty store changes nothing.
    QCoro::Task<void> adoptStoredSession();

signals:
    void stateChanged(halvo::backend::AuthChangeEvent event);
    void initialized();
    void refreshFinished();
    void browserSignInSettled();
    void persisted();

private:
    struct PendingBrowserSignIn {
        quint64 id;
        QString verifier;
        QUrl redirect;
    };

    qint64 now() const;
    QCoro::Task<void> initialize();
    QCoro::Task<void> waitUntilInitialized();
    QCoro::Task<Result<Session>> refresh();
    QCoro::Task<Result<Session>> refreshCurrent(Session held);
    QCoro::Task<Result<Session>> requestRefresh(QString refreshToken, QJsonObject previousUser);
    QCoro::Task<SessionLockGuard> lockStore();
    // What the store holds now; none when it holds nothing usable or does not answer.
    QCoro::Task<std::optional<Session>> storedSession();
    QCoro::Task<HttpResponse> postToken(QString grantType, QJsonObject body);
    // Exchanges a grant for a session and makes it the signed-in one (SIGNED_IN, stored).
    QCoro::Task<Result<Session>> signInWithGrant(QString grant, QJsonObject body);
    Result<Session> sessionFromResponse(const HttpResponse &response, const QJsonObject &fallbackUser = {});
    void setSession(std::optional<Session> session, AuthChangeEvent event);
    void emitEvent(AuthChangeEvent event);
    std::optional<Session> usableSession() const;
    void schedulePersist();
    QCoro::Task<void> persistLoop();
    void onTick();
    void settleBrowserSignIn(quint64 id, Result<QString> outcome);
    QNetworkRequest request(const QString &path, const QString &bearer) const;

    HttpRequester &_http;
    QUrl _baseUrl;
    QString _apiKey;
    SessionStore &_store;
    BrowserLauncher &_browser;
    AuthOptions _options;

    std::optional<Session> _session;
    quint64 _sessionGeneration = 0;
    bool _initialized = false;
    std::vector<std::weak_ptr<EventStream<AuthStateChange>>> _streams;

    bool _refreshing = false;
    std::optional<Result<Session>> _lastRefresh;
    std::optional<QDeadlineTimer> _refreshPause;
    std::chrono::milliseconds _nextRefreshPause{0};
    QTimer _ticker;

    bool _persisting = false;
    bool _persistDirty = false;

    std::optional<PendingBrowserSignIn> _pendingBrowser;
    quint64 _browserSeq = 0;
    std::map<quint64, Result<QString>> _browserOutcomes;
};

} // namespace halvo::backend
