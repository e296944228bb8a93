/*
 * Answers the SignInService state queries by reading the AuthManager directly, so signed-in,
 * loading and error state have a single owner; the email, provider and cancel actions are
 * overridden here as well.
 */
#pragma once
// SignInService over the app's AuthManager and the backend client's browser sign-in.

#include "app/account/auth_manager.h"
#include "app/ui/sign_in_service.h"

namespace halvo::ui {

class AuthManagerSignInService final : public SignInService {
    Q_OBJECT
public:
    AuthManagerSignInService(account::AuthManager &auth, backend::AuthClient &client, QObject *parent = nullptr);

    // SignInService
    bool isSignedIn() const override { return _auth.userId().has_value(); }
    bool isLoading() const override { return _auth.isLoading(); }
    QString errorMessage() const override { return _auth.errorMessageText(); }
    void signInWithEmail(const QString &email, const QString &password) override;
    void signInWithProvider(backend::OAuthProvider provider) override;
    void cancelBrowserSignIn() override;
    void clearErrorMessage() override { _auth.clearErrorMessage(); }

private:
    // Held by reference: the AuthManager and the AuthClient must both outlive this service.
    account::AuthManager &_auth;
    backend::AuthClient &_client;
};

} // namespace halvo::ui
