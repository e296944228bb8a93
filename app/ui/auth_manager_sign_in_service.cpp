/*
 * Adapts account::AuthManager to the SignInService interface. Its change signals are forwarded as
 * the interface's own, and the sign-in calls start the manager's tasks without waiting for them.
 */
#include "auth_manager_sign_in_service.h"

namespace halvo::ui {

AuthManagerSignInService::AuthManagerSignInService(account::AuthManager &auth, backend::AuthClient &client,
                                                   QObject *parent)
    : SignInService(parent), _auth(auth), _client(client)
{
    connect(&auth, &account::AuthManager::userIdChanged, this, &SignInService::signedInChanged);
    connect(&auth, &account::AuthManager::isLoadingChanged, this, &SignInService::isLoadingChanged);
    connect(&auth, &account::AuthManager::errorMessageChanged, this, &SignInService::errorMessageChanged);
}

void AuthManagerSignInService::signInWithEmail(const QString &email, const QString &password)
{
    // The task's result is dropped by the empty continuation, and the outcome reaches observers
    // through the forwarded signals.
    QCoro::connect(_auth.signInWithEmail(email, password), this, [] {});
}

void AuthManagerSignInService::signInWithProvider(backend::OAuthProvider provider)
{
    QCoro::connect(_auth.signInWithOAuth(provider), this, [] {});
}

void AuthManagerSignInService::cancelBrowserSignIn()
{
    // Cancelling goes straight to the auth client, not through the manager.
    _client.cancelBrowserSignIn();
}

} // namespace halvo::ui
