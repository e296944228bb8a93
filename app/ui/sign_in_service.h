#pragma once
// What the sign-in screen asks of the account: sign in by e-mail or through a provider's page
// in the browser, cancel that, and the busy state and error sentence of the attempt under way.
// Main thread.

#include "app/account/backend/auth_types.h"

#include <QObject>
#include <QString>

namespace halvo::ui {

class SignInService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isSignedIn() const = 0;
    virtual bool isLoading() const = 0;
    // Empty when there is none.
    virtual QString errorMessage() const = 0;

    virtual void signInWithEmail(const QString &email, const QString &password) = 0;
    virtual void signInWithProvider(backend::OAuthProvider provider) = 0;
    // Ends a browser sign-in that waits for its callback, as the user's cancellation (no message).
    virtual void cancelBrowserSignIn() = 0;
    virtual void clearErrorMessage() = 0;

Q_SIGNALS:
    void signedInChanged();
    void isLoadingChanged();
    void errorMessageChanged();
};

} // namespace halvo::ui
