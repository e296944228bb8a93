/*
 * Mirrors the backend client's signed-in user into Qt properties. restoreSession, the sign-in
 * coroutines and adoptStoredSession ask the client directly, while startListening runs one
 * listener coroutine that follows the client's auth event stream. Both paths end in applySignedIn
 * or applySignedOut, which use change-only setters, so each signal fires only when a value really
 * differs. Every coroutine keeps a QPointer to the manager and stops after an await if the manager
 * was destroyed meanwhile. The two sign-in calls clear the previous error and bracket their work
 * with isLoading.
 */
#include "auth_manager.h"

#include "friendly_message.h"

#include <QPointer>

namespace halvo::account {

using backend::AuthChangeEvent;

AuthManager::AuthManager(backend::AuthClient &client, QObject *parent) : QObject(parent), _client(client) {}

AuthManager::~AuthManager()
{
    // The listener ends now rather than stay suspended on a client that outlives us.
    if (_authStream)
        _authStream->close();
}

QString AuthManager::userIdText() const
{
    // An absent id gives an empty QString. A present one is formatted without braces, then
    // upper-cased.
    return _userId ? _userId->toString(QUuid::WithoutBraces).toUpper() : QString();
}

void AuthManager::startListening()
{
    // Ending the old stream ends the old listener: exactly one follows the events.
    if (_authStream)
        _authStream->end();
    _authStream = _client.authStateChanges();
    // The listener task is detached with a no-op completion. It ends when its stream yields
    // nothing more or the manager is gone.
    QCoro::connect(listen(_authStream), this, [] {});
}

QCoro::Task<void> AuthManager::listen(std::shared_ptr<backend::EventStream<backend::AuthStateChange>> stream)
{
    QPointer self(this);
    while (auto change = co_await stream->next()) {
        // An event can wake this loop after startListening replaced the stream or after the
        // manager was destroyed. Checking both keeps a stale listener from touching state.
        if (!self || stream->isEnded())
            co_return;
        switch (change->event) {
        case AuthChangeEvent::InitialSession:
        case AuthChangeEvent::SignedIn:
        case AuthChangeEvent::TokenRefreshed:
        case AuthChangeEvent::UserUpdated:
            // A session-carrying event that arrives without a session is ignored, not treated as a
            // sign-out.
            if (change->session)
                applySignedIn(change->session->user);
            break;
        case AuthChangeEvent::SignedOut:
            applySignedOut();
            break;
        // These events leave the shown user as it is.
        case AuthChangeEvent::PasswordRecovery:
        case AuthChangeEvent::UserDeleted:
        case AuthChangeEvent::MfaChallengeVerified:
            break;
        }
    }
}

QCoro::Task<void> AuthManager::restoreSession()
{
    QPointer self(this);
    auto session = co_await _client.session();
    if (!self)
        co_return;
    // The client fails when there is no session or when an expired one could not be refreshed. In
    // that second case the session still held in memory is shown.
    if (session)
        applySignedIn(session->user);
    else if (const std::optional<backend::Session> &held = _client.currentSession())
        applySignedIn(held->user); // expired, but kept until the server can refresh it
}

QCoro::Task<void> AuthManager::signInWithEmail(QString email, QString password)
{
    QPointer self(this);
    setLoading(true);
    setErrorMessage(std::nullopt);
    auto session = co_await _client.signInWithPassword(email, password);
    if (!self)
        co_return;
    if (session)
        applySignedIn(session->user);
    else
        setErrorMessage(friendlyMessage(QString::fromStdString(session.error().detail)));
    // Reached on success and failure alike, after the user or the error has been set.
    setLoading(false);
}

QCoro::Task<void> AuthManager::signInWithOAuth(backend::OAuthProvider provider)
{
    QPointer self(this);
    setLoading(true);
    setErrorMessage(std::nullopt);
    auto session = co_await _client.signInWithOAuth(provider, QUrl(kRedirectUrl));
    if (!self)
        co_return;
    if (session)
        applySignedIn(session->user);
    else if (backend::isBrowserSignInTimeout(session.error()))
        setErrorMessage(kBrowserSignInTimedOut);
    else if (!backend::isWebAuthCancellation(session.error()))
        setErrorMessage(friendlyMessage(QString::fromStdString(session.error().detail)));
    setLoading(false);
}

QCoro::Task<void> AuthManager::signOut()
{
    QPointer self(this);
    (void)co_await _client.signOut(backend::SignOutScope::Local);
    if (self)
        applySignedOut();
}

QCoro::Task<void> AuthManager::adoptStoredSession()
{
    QPointer self(this);
    co_await _client.adoptStoredSession();
    // When the client still holds no session, nothing changes; a user already shown is not cleared
    // here.
    if (self && _client.currentSession())
        applySignedIn(_client.currentSession()->user);
}

void AuthManager::applySignedIn(const backend::AuthUser &user)
{
    // The e-mail first: whoever reacts to a new user reads it (the profile's fallback name).
    setEmail(user.email);
    setUserId(user.id);
}

void AuthManager::applySignedOut()
{
    // The id is cleared first, so observers of userIdChanged still read the old e-mail at that
    // moment.
    setUserId(std::nullopt);
    setEmail(std::nullopt);
}

// Observers hear of real changes only: a token refresh re-announces the same user, and the
// shell starts sync, profile and presence work on every userId change.
void AuthManager::setUserId(std::optional<QUuid> userId)
{
    if (_userId == userId)
        return;
    _userId = userId;
    emit userIdChanged();
}

void AuthManager::setEmail(std::optional<QString> email)
{
    if (_email == email)
        return;
    _email = std::move(email);
    emit emailChanged();
}

void AuthManager::setLoading(bool loading)
{
    if (_isLoading == loading)
        return;
    _isLoading = loading;
    emit isLoadingChanged();
}

void AuthManager::setErrorMessage(std::optional<QString> message)
{
    // Comparing first means clearErrorMessage on an already empty message emits nothing.
    if (_errorMessage == message)
        return;
    _errorMessage = std::move(message);
    emit errorMessageChanged();
}

} // namespace halvo::account
