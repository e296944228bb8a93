/*
 * Keeps one auth session in memory, mirrors it to the session store and to event streams, and
 * talks to the auth server's token, authorize and logout endpoints. Construction defers
 * initialize(), which reads the store, may refresh, then marks the client initialized and pushes
 * InitialSession; the public entry points wait for that first. Every session change goes through
 * setSession, which bumps the generation, resets the refresh backoff, starts or stops the ticker,
 * schedules a persist and emits the event. Refreshes, persists and adoption take the optional
 * cross-process store lock, and concurrent refreshes share one request. Each browser sign-in is
 * keyed by a sequence id, and the callback, the timeout or a cancellation settles it.
 */
#include "auth_client.h"

#include "pkce.h"
#include "next_emission.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcAuth, "pemra.Halvo.HalvoMac.backend-auth")

namespace halvo::backend {
namespace {

bool isRetryable(const Error &error)
{
    // Network trouble or an unavailable server: the session is kept and later refreshes are paced
    // by the backoff pause.
    return error.code == ErrorCode::Network || error.code == ErrorCode::Unavailable;
}

// The auth server turned the refresh token down. Anything else (no network, an outage, a
// captive portal's page) says nothing about the session.
bool isRejection(const Error &error)
{
    return error.code == ErrorCode::InvalidInput || error.code == ErrorCode::PermissionDenied
        || error.code == ErrorCode::NotFound;
}

QString providerName(OAuthProvider provider)
{
    // Any provider other than Apple is sent as google.
    return provider == OAuthProvider::Apple ? QStringLiteral("apple") : QStringLiteral("google");
}

QString scopeName(SignOutScope scope)
{
    switch (scope) {
    case SignOutScope::Local: return QStringLiteral("local");
    case SignOutScope::Global: return QStringLiteral("global");
    case SignOutScope::Others: return QStringLiteral("others");
    }
    // Reached only for a value outside the enum; it falls back to local.
    return QStringLiteral("local");
}

// Parameters of a query or fragment in form encoding ('+' is a space), first occurrence wins.
QHash<QString, QString> formParams(const QString &encoded)
{
    // Example: "a=1&b&a=2&c=x+y%21" gives a as 1, b as an empty string and c as "x y!". The later
    // a=2 is dropped.
    QHash<QString, QString> params;
    for (const QString &pair : encoded.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Plus signs are replaced before percent-decoding, so an encoded %2B still comes out as a
        // literal plus.
        auto decode = [](QString s) {
            return QUrl::fromPercentEncoding(s.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
        };
        const QString key = decode(pair.left(eq < 0 ? pair.size() : eq));
        if (!params.contains(key))
            params.insert(key, eq < 0 ? QString() : decode(pair.mid(eq + 1)));
    }
    return params;
}

} // namespace

AuthClient::AuthClient(HttpRequester &http, QUrl baseUrl, QString apiKey, SessionStore &store,
                       BrowserLauncher &browser, AuthOptions options, QObject *parent)
    : QObject(parent), _http(http), _baseUrl(std::move(baseUrl)), _apiKey(std::move(apiKey)), _store(store),
      _browser(browser), _options(std::move(options))
{
    // A clock given in the options wins; otherwise the wall clock in seconds is used. All expiry
    // checks go through now().
    if (!_options.nowSecs)
        _options.nowSecs = [] { return QDateTime::currentSecsSinceEpoch(); };
    _ticker.setInterval(_options.tickInterval);
    _nextRefreshPause = _options.refreshPauseFirst;
    connect(&_ticker, &QTimer::timeout, this, &AuthClient::onTick);
    // Deferred, so that listeners registered right after construction see the restore's events.
    QTimer::singleShot(0, this, [this] { QCoro::connect(initialize(), this, [] {}); });
}

AuthClient::~AuthClient()
{
    // Closing each live stream ends its listeners; expired weak pointers are skipped.
    for (auto &weak : _streams)
        if (auto stream = weak.lock())
            stream->close();
}

qint64 AuthClient::now() const
{
    return _options.nowSecs();
}

QNetworkRequest AuthClient::request(const QString &path, const QString &bearer) const
{
    QUrl url = _baseUrl;
    // Example: a base path of "/" or "" gives "/auth/v1/token", and "/api/" gives
    // "/api/auth/v1/token", so a trailing slash never doubles.
    url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QStringLiteral("/auth/v1") + path);
    QNetworkRequest req(url);
    req.setRawHeader("apikey", _apiKey.toUtf8());
    // Without a user token, the API key doubles as the bearer.
    req.setRawHeader("Authorization", "Bearer " + (bearer.isEmpty() ? _apiKey : bearer).toUtf8());
    req.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json;charset=UTF-8"));
    return req;
}

QCoro::Task<HttpResponse> AuthClient::postToken(QString grantType, QJsonObject body)
{
    QNetworkRequest req = request(QStringLiteral("/token"), {});
    QUrl url = req.url();
    // setQuery replaces any query that the base URL carried.
    url.setQuery(QStringLiteral("grant_type=") + grantType);
    req.setUrl(url);
    const QByteArray verb("POST");
    co_return co_await _http.send(req, verb, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

Result<Session> AuthClient::sessionFromResponse(const HttpResponse &response, const QJsonObject &fallbackUser)
{
    if (!response.isSuccess())
        return Unexpected<Error>{errorFromResponse(response)};
    QJsonObject json = QJsonDocument::fromJson(response.body).object();
    // Refresh responses that omit the user keep the previous user's JSON, so the new session keeps
    // its user.
    if (!json.contains(QLatin1String("user")) && !fallbackUser.isEmpty())
        json.insert(QStringLiteral("user"), fallbackUser);
    auto session = sessionFromJson(json, now());
    // A body that does not parse into a session becomes a Protocol error, even with a success
    // status.
    if (!session)
        return fail(ErrorCode::Protocol, "Invalid token response from the auth server");
    return session;
}

std::optional<Session> AuthClient::usableSession() const
{
    // Expired sessions are withheld from InitialSession events but remain in _session.
    if (_session && !_session->isExpired(now()))
        return _session;
    return std::nullopt;
}

QCoro::Task<void> AuthClient::initialize()
{
    QPointer self(this);
    auto stored = co_await _store.load();
    if (!self)
        co_return;
    std::optional<Session> session;
    // A store read error is logged and treated as no session; the store itself is left untouched.
    if (!stored.has_value()) {
        qCWarning(lcAuth, "Could not read the stored session: %s", stored.error().detail.c_str());
    } else if (stored.value()) {
        auto parsed = sessionFromJson(QJsonDocument::fromJson(*stored.value()).object(), now());
        // expiresAt must be positive. When it is not, schedulePersist writes the still-empty
        // _session, which removes the entry from the store.
        if (parsed && parsed->expiresAt > 0)
            session = std::move(parsed.value());
        else {
            qCWarning(lcAuth, "The stored session is incomplete; removing it");
            schedulePersist();
        }
    }

    if (session) {
        _session = session;
        _ticker.start();
        // When refresh fails and leaves _session in place, SignedIn is emitted here. A successful
        // refresh has already emitted through setSession.
        if (session->secondsLeft(now()) < _options.sessionRefreshMargin.count()) {
            // refresh() sets the refreshed session (TOKEN_REFRESHED) or, when the server rejects
            // the refresh token and the access token expired, signs out. Without the server the
            // user stays signed in with the stored session, and the ticker tries again.
            const Result<Session> refreshed = co_await refresh();
            if (!self)
                co_return;
            if (!refreshed && _session)
                emitEvent(AuthChangeEvent::SignedIn);
        } else {
            emitEvent(AuthChangeEvent::SignedIn);
        }
    }

    // Set before the push and the signal, so waiters resumed by initialized() pass their loop
    // check.
    _initialized = true;
    const AuthStateChange initial{AuthChangeEvent::InitialSession, usableSession()};
    for (auto &weak : _streams)
        if (auto stream = weak.lock())
            stream->push(initial);
    emit initialized();
}

QCoro::Task<void> AuthClient::waitUntilInitialized()
{
    QPointer self(this);
    // Loops because it re-checks the flag after each emission. If the client is destroyed, it
    // returns uninitialized and callers check their own QPointer.
    while (self && !_initialized)
        co_await nextEmission(this, &AuthClient::initialized);
}

std::shared_ptr<EventStream<AuthStateChange>> AuthClient::authStateChanges()
{
    auto stream = std::make_shared<EventStream<AuthStateChange>>();
    // Dead entries are pruned only here, when a stream is added.
    std::erase_if(_streams, [](const auto &weak) { return weak.expired(); });
    _streams.push_back(stream);
    // A stream made after initialization gets its InitialSession at once. One made before gets it
    // from initialize().
    if (_initialized)
        stream->push({AuthChangeEvent::InitialSession, usableSession()});
    return stream;
}

void AuthClient::emitEvent(AuthChangeEvent event)
{
    // SignedOut always carries no session; every other event carries the current one, expired or
    // not.
    const AuthStateChange change{event, event == AuthChangeEvent::SignedOut ? std::nullopt : _session};
    for (auto &weak : _streams)
        if (auto stream = weak.lock())
            stream->push(change);
    emit stateChanged(event);
}

void AuthClient::setSession(std::optional<Session> session, AuthChangeEvent event)
{
    _session = std::move(session);
    // The generation lets an in-flight refresh detect that its answer belongs to a replaced
    // session.
    ++_sessionGeneration;
    _refreshPause.reset();
    // Any session change restarts the backoff from its first pause.
    _nextRefreshPause = _options.refreshPauseFirst;
    if (_session)
        _ticker.start();
    else
        _ticker.stop();
    schedulePersist();
    emitEvent(event);
}

void AuthClient::schedulePersist()
{
    _persistDirty = true;
    // Writes are coalesced. While a loop runs, the dirty flag makes it write once more with the
    // latest session instead of starting a second loop.
    if (!_persisting)
        QCoro::connect(persistLoop(), this, [] {});
}

QCoro::Task<void> AuthClient::persistLoop()
{
    QPointer self(this);
    _persisting = true;
    // Not in the middle of another process's read-refresh-write.
    SessionLockGuard lock = co_await lockStore();
    if (!self)
        co_return;
    while (_persistDirty) {
        _persistDirty = false;
        // The snapshot is taken at write time, so several setSession calls during one save
        // collapse into one further write of the newest state.
        const std::optional<Session> snapshot = _session;
        // (No co_await inside ?: — GCC 12 miscompiles it.)
        Result<void> written;
        if (snapshot)
            written = co_await _store.save(QJsonDocument(sessionToJson(*snapshot)).toJson(QJsonDocument::Compact));
        else
            written = co_await _store.remove();
        if (!self)
            co_return;
        // A write failure is only logged; no extra write is scheduled for it.
        if (!written)
            qCWarning(lcAuth, "Could not store the session: %s", written.error().detail.c_str());
    }
    // Reached only when no change arrived during the last write.
    _persisting = false;
    emit persisted();
}

QCoro::Task<void> AuthClient::waitUntilPersisted()
{
    QPointer self(this);
    // Waits through both a running loop and a scheduled one.
    while (self && (_persisting || _persistDirty))
        co_await nextEmission(this, &AuthClient::persisted);
}

QCoro::Task<Result<Session>> AuthClient::session()
{
    QPointer self(this);
    co_await waitUntilInitialized();
    if (!self)
        co_return fail(ErrorCode::Cancelled, "client gone");
    if (!_session)
        co_return fail(ErrorCode::NotFound, "Auth session missing");
    // Example: with a margin of 60 s, a session with 120 s left is returned as it is; one with 30
    // s left is refreshed first.
    if (_session->secondsLeft(now()) >= _options.sessionRefreshMargin.count())
        co_return Session(*_session); // a copy: QCoro 0.8 moves from any lvalue of another type
    auto refreshed = co_await refresh();
    if (!self)
        co_return fail(ErrorCode::Cancelled, "client gone");
    if (refreshed)
        co_return refreshed;
    // After a failed refresh, the old session is still returned while it has not expired. Only an
    // expired one yields the refresh error.
    if (auto usable = usableSession())
        co_return Session(*usable);
    co_return refreshed;
}

QCoro::Task<Result<Session>> AuthClient::refresh()
{
    QPointer self(this);
    if (_refreshing) {
        // Concurrent callers share the one request in flight.
        co_await nextEmission(this, &AuthClient::refreshFinished);
        // Followers get the leader's stored result. _lastRefresh is missing only when no refresh
        // has ever finished.
        if (!self || !_lastRefresh)
            co_return fail(ErrorCode::Cancelled, "client gone");
        co_return Result<Session>(*_lastRefresh);
    }
    if (!_session)
        co_return fail(ErrorCode::NotFound, "Auth session missing");
    // During the backoff pause after a retryable failure, the last failure is returned without a
    // request.
    if (_refreshPause && !_refreshPause->hasExpired() && _lastRefresh && !*_lastRefresh)
        co_return Result<Session>(*_lastRefresh);

    _refreshing = true;
    const quint64 generation = _sessionGeneration;
    // A copy, because _session may change while the lock and the request are awaited.
    const Session held = *_session;
    // Other processes of this user refresh the same session: one at a time, each starting
    // from what the store holds, and the result stored before the next one may look.
    SessionLockGuard lock = co_await lockStore();
    if (!self)
        co_return fail(ErrorCode::Cancelled, "client gone");
    Result<Session> result = co_await refreshCurrent(held);
    if (!self)
        co_return result;

    if (generation != _sessionGeneration) {
        // Signed out or signed in anew while the request ran: its answer belongs to nobody.
        result = fail(ErrorCode::Cancelled, "The session changed during the refresh");
    } else if (result) {
        // A different user in the answer counts as a new sign-in.
        const bool sameUser = result->user.id == held.user.id;
        setSession(result.value(), sameUser ? AuthChangeEvent::TokenRefreshed : AuthChangeEvent::SignedIn);
        co_await waitUntilPersisted();
        if (!self)
            co_return result;
    } else if (isRejection(result.error()) && _session->isExpired(now())) {
        qCWarning(lcAuth, "The session could not be refreshed (%s); signing out", result.error().detail.c_str());
        setSession(std::nullopt, AuthChangeEvent::SignedOut);
        co_await waitUntilPersisted();
        if (!self)
            co_return result;
    } else {
        if (isRetryable(result.error())) {
            // The server is out of reach: wait longer after each failed round.
            _refreshPause = QDeadlineTimer(_nextRefreshPause);
            qCWarning(lcAuth, "Token refresh failed: %s; trying again in %lld s", result.error().detail.c_str(),
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(_nextRefreshPause).count()));
            _nextRefreshPause = std::min(_nextRefreshPause * 2, _options.refreshPauseMax);
        } else {
            qCWarning(lcAuth, "Token refresh failed: %s", result.error().detail.c_str());
        }
    }
    // Cleared only after the store write, so callers arriving during it join this refresh instead
    // of starting another.
    _refreshing = false;
    _lastRefresh = result;
    emit refreshFinished();
    co_return result;
}

QCoro::Task<Result<Session>> AuthClient::refreshCurrent(Session held)
{
    QPointer self(this);
    QString token = held.refreshToken;
    QJsonObject user = held.user.raw;
    const std::optional<Session> stored = co_await storedSession();
    if (!self)
        co_return fail(ErrorCode::Cancelled, "client gone");
    if (stored && stored->refreshToken != held.refreshToken) {
        // Another process refreshed (the token held here is used up) or signed in anew.
        if (stored->secondsLeft(now()) >= _options.sessionRefreshMargin.count()) {
            qCInfo(lcAuth, "Another Halvo refreshed the session; taking it over");
            co_return Session(*stored);
        }
        token = stored->refreshToken;
        user = stored->user.raw;
    }
    Result<Session> result = co_await requestRefresh(token, user);
    // Success and retryable failures are final; only a rejection triggers the second look at the
    // store.
    if (!self || result || isRetryable(result.error()))
        co_return result;
    // Rejected: a process that does not take the lock may have rotated it meanwhile; what it
    // stored is the session now, not a sign-out.
    const std::optional<Session> again = co_await storedSession();
    if (self && again && again->refreshToken != token && !again->isExpired(now())) {
        qCInfo(lcAuth, "Another Halvo refreshed the session; taking it over");
        co_return Session(*again);
    }
    co_return result;
}

QCoro::Task<SessionLockGuard> AuthClient::lockStore()
{
    SessionLock *lock = _options.storeLock;
    // Without a configured lock, the guard is empty and nothing is serialized across processes.
    if (!lock)
        co_return SessionLockGuard{};
    // The guard is told whether acquiring succeeded; callers proceed either way.
    const bool held = co_await lock->acquire();
    co_return SessionLockGuard(*lock, held);
}

QCoro::Task<std::optional<Session>> AuthClient::storedSession()
{
    auto stored = co_await _store.load();
    // A read error, an empty store, JSON that does not parse and a missing expiry all come out as
    // none.
    if (!stored.has_value() || !stored.value())
        co_return std::nullopt;
    auto parsed = sessionFromJson(QJsonDocument::fromJson(*stored.value()).object(), now());
    if (!parsed || parsed->expiresAt <= 0)
        co_return std::nullopt;
    co_return std::optional<Session>(parsed.value());
}

QCoro::Task<void> AuthClient::adoptStoredSession()
{
    QPointer self(this);
    co_await waitUntilInitialized();
    if (!self)
        co_return;
    SessionLockGuard lock = co_await lockStore();
    if (!self)
        co_return;
    const std::optional<Session> stored = co_await storedSession();
    // A stored refresh token equal to the held one leaves nothing to adopt.
    if (!self || !stored || (_session && _session->refreshToken == stored->refreshToken))
        co_return;
    // With no session held here, the stored one counts as a new sign-in.
    const bool sameUser = _session && _session->user.id == stored->user.id;
    setSession(*stored, sameUser ? AuthChangeEvent::TokenRefreshed : AuthChangeEvent::SignedIn);
    co_await waitUntilPersisted();
}

QCoro::Task<Result<Session>> AuthClient::requestRefresh(QString refreshToken, QJsonObject previousUser)
{
    QPointer self(this);
    QElapsedTimer elapsed;
    elapsed.start();
    // Example: with a first delay of 1 s and a 10 s deadline, tries run at about 0, 1, 3 and 7 s.
    // After the fourth, 7 s plus the next 8 s delay reaches the deadline, so that answer is
    // returned.
    auto delay = _options.retryFirstDelay;
    for (;;) {
        const QString grant = QStringLiteral("refresh_token");
        const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
        const HttpResponse response = co_await postToken(grant, body);
        if (!self)
            co_return fail(ErrorCode::Cancelled, "client gone");
        auto session = sessionFromResponse(response, previousUser);
        // Stops on success, on a response that is not retryable, or when the next wait would end
        // past the deadline.
        if (session || !response.isRetryable()
            || std::chrono::milliseconds(elapsed.elapsed()) + delay >= _options.retryDeadline)
            co_return session;
        co_await QCoro::sleepFor(delay);
        if (!self)
            co_return fail(ErrorCode::Cancelled, "client gone");
        delay *= 2;
    }
}

void AuthClient::onTick()
{
    // Skipped while a refresh runs. During a backoff pause, refresh() returns the last failure
    // without a request.
    if (_session && !_refreshing && _session->secondsLeft(now()) < _options.autoRefreshMargin.count())
        QCoro::connect(refresh(), this, [] {});
}

QCoro::Task<Result<Session>> AuthClient::signInWithGrant(QString grant, QJsonObject body)
{
    QPointer self(this);
    const HttpResponse response = co_await postToken(grant, body);
    if (!self)
        co_return fail(ErrorCode::Cancelled, "client gone");
    auto session = sessionFromResponse(response);
    if (!session)
        co_return session;
    // Every successful grant is announced as SignedIn, even for a user already signed in.
    setSession(session.value(), AuthChangeEvent::SignedIn);
    co_await waitUntilPersisted();
    co_return session;
}

QCoro::Task<Result<Session>> AuthClient::signInWithPassword(QString email, QString password)
{
    QPointer self(this);
    co_await waitUntilInitialized();
    if (!self)
        co_return fail(ErrorCode::Cancelled, "client gone");
    const QString grant = QStringLiteral("password");
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("gotrue_meta_security"), QJsonObject{}}};
    co_return co_await signInWithGrant(grant, body);
}

QCoro::Task<Result<Session>> AuthClient::signInWithOAuth(OAuthProvider provider, QUrl redirectTo)
{
    QPointer self(this);
    co_await waitUntilInitialized();
    if (!self)
        co_return fail(ErrorCode::Cancelled, "client gone");
    // Only one browser sign-in runs at a time: the earlier one is settled with the cancellation
    // error.
    if (_pendingBrowser)
        cancelBrowserSignIn();

    // The verifier stays here for the token exchange; only its challenge goes into the browser
    // URL.
    const QString verifier = pkce::makeVerifier();
    QUrl authorize = request(QStringLiteral("/authorize"), {}).url();
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    authorize.setQuery(QStringLiteral("provider=") + providerName(provider) + QStringLiteral("&redirect_to=")
                       + encoded(redirectTo.toString(QUrl::FullyEncoded)) + QStringLiteral("&code_challenge=")
                       + pkce::challengeFor(verifier) + QStringLiteral("&code_challenge_method=s256"));

    // A fresh id per attempt, so the timer of an earlier attempt cannot settle this one.
    const quint64 id = ++_browserSeq;
    _pendingBrowser = PendingBrowserSignIn{id, verifier, redirectTo};
    if (!_browser.openUrl(authorize)) {
        _pendingBrowser.reset();
        co_return fail(ErrorCode::Unavailable, "Could not open the web browser for sign-in");
    }
    // A page closed or abandoned in the browser never calls back.
    QTimer::singleShot(_options.browserSignInTimeout, this, [this, id] {
        // The timer also fires after the attempt has settled; this check makes it a no-op then.
        if (_pendingBrowser && _pendingBrowser->id == id)
            settleBrowserSignIn(id, fail(ErrorCode::Timeout, "The browser sign-in got no answer in time"));
    });

    // The settle signal wakes every waiting attempt, so outcomes are kept by id and each attempt
    // takes only its own.
    while (!_browserOutcomes.contains(id)) {
        co_await nextEmission(this, &AuthClient::browserSignInSettled);
        if (!self)
            co_return fail(ErrorCode::Cancelled, "client gone");
    }
    Result<QString> outcome = _browserOutcomes.at(id);
    _browserOutcomes.erase(id);
    // Browser-side failures (denied, timed out, cancelled, malformed callback) return without
    // contacting the token endpoint.
    if (!outcome)
        co_return Unexpected<Error>{outcome.error()};

    const QString grant = QStringLiteral("pkce");
    const QJsonObject body{{QStringLiteral("auth_code"), outcome.value()}, {QStringLiteral("code_verifier"), verifier}};
    co_return co_await signInWithGrant(grant, body);
}

void AuthClient::settleBrowserSignIn(quint64 id, Result<QString> outcome)
{
    // Clearing the pending entry first makes any later callback for this attempt ignored.
    _pendingBrowser.reset();
    _browserOutcomes.insert_or_assign(id, std::move(outcome));
    emit browserSignInSettled();
}

bool AuthClient::handleCallbackUrl(const QUrl &url)
{
    if (!_pendingBrowser) {
        qCWarning(lcAuth, "A sign-in callback arrived while no browser sign-in was waiting; ignored");
        return false;
    }
    const auto strip = QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash;
    if (url.adjusted(strip) != _pendingBrowser->redirect.adjusted(strip)) {
        qCWarning(lcAuth, "A sign-in callback for another address arrived; ignored");
        return false;
    }
    // Query parameters take precedence over fragment parameters of the same name.
    auto params = formParams(url.query(QUrl::FullyEncoded));
    const auto fragment = formParams(url.fragment(QUrl::FullyEncoded));
    for (auto it = fragment.begin(); it != fragment.end(); ++it)
        if (!params.contains(it.key()))
            params.insert(it.key(), it.value());

    const quint64 id = _pendingBrowser->id;
    // Any error key wins over a code. The message prefers error_description, then error, then
    // error_code.
    if (params.contains(QStringLiteral("error")) || params.contains(QStringLiteral("error_description"))
        || params.contains(QStringLiteral("error_code"))) {
        QString message = params.value(QStringLiteral("error_description"));
        if (message.isEmpty())
            message = params.value(QStringLiteral("error"), params.value(QStringLiteral("error_code")));
        settleBrowserSignIn(id, fail(ErrorCode::PermissionDenied, message.toStdString()));
    } else if (const QString code = params.value(QStringLiteral("code")); !code.isEmpty()) {
        settleBrowserSignIn(id, code);
    } else {
        settleBrowserSignIn(id, fail(ErrorCode::Protocol, "The sign-in callback carried neither a code nor an error"));
    }
    return true;
}

bool AuthClient::cancelBrowserSignIn()
{
    if (!_pendingBrowser)
        return false;
    settleBrowserSignIn(_pendingBrowser->id,
                        fail(ErrorCode::Cancelled, "The sign-in was canceled (web authentication error 1)"));
    return true;
}

QCoro::Task<Result<void>> AuthClient::signOut(SignOutScope scope)
{
    QPointer self(this);
    co_await waitUntilInitialized();
    if (!self)
        co_return fail(ErrorCode::Cancelled, "client gone");
    const std::optional<Session> previous = _session;
    // The local sign-out is applied and stored before the network call, so a server failure cannot
    // leave the user signed in here.
    setSession(std::nullopt, AuthChangeEvent::SignedOut);
    co_await waitUntilPersisted();
    // When nothing was signed in, the server is not called.
    if (!self || !previous)
        co_return Result<void>{};

    // The old access token authorizes the logout.
    QNetworkRequest req = request(QStringLiteral("/logout"), previous->accessToken);
    QUrl url = req.url();
    url.setQuery(QStringLiteral("scope=") + scopeName(scope));
    req.setUrl(url);
    const QByteArray verb("POST");
    const HttpResponse response = co_await _http.send(req, verb);
    // A session the server no longer knows is signed out already.
    if (response.isSuccess() || response.status == 401 || response.status == 403 || response.status == 404)
        co_return Result<void>{};
    co_return Unexpected<Error>{errorFromResponse(response)};
}

} // namespace halvo::backend
