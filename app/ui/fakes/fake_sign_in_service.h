#pragma once
// Records what the sign-in screen asked for; tests set the busy state, the sentence and the
// signed-in flag as the account would.

#include "app/ui/sign_in_service.h"

#include <QList>
#include <QPair>

#include <utility>

namespace halvo::ui {

class FakeSignInService final : public SignInService {
    Q_OBJECT
public:
    QList<QPair<QString, QString>> emailAttempts;
    QList<backend::OAuthProvider> providerAttempts;
    int cancellations = 0;

    bool isSignedIn() const override { return _signedIn; }
    bool isLoading() const override { return _loading; }
    QString errorMessage() const override { return _error; }

    void signInWithEmail(const QString &email, const QString &password) override
    {
        emailAttempts.append({email, password});
        setLoading(true);
    }
    void signInWithProvider(backend::OAuthProvider provider) override
    {
        providerAttempts.append(provider);
        setLoading(true);
    }
    void cancelBrowserSignIn() override
    {
        ++cancellations;
        setLoading(false);
    }
    void clearErrorMessage() override { setError({}); }

    void setSignedIn(bool on)
    {
        if (std::exchange(_signedIn, on) != on)
            emit signedInChanged();
    }
    void setLoading(bool on)
    {
        if (std::exchange(_loading, on) != on)
            emit isLoadingChanged();
    }
    void setError(const QString &text)
    {
        if (std::exchange(_error, text) != text)
            emit errorMessageChanged();
    }
    // An attempt ends the way the account ends it: busy off, then signed in or a sentence.
    void finishAttempt(const QString &error)
    {
        setError(error);
        setSignedIn(error.isEmpty());
        setLoading(false);
    }

private:
    bool _signedIn = false;
    bool _loading = false;
    QString _error;
};

} // namespace halvo::ui
