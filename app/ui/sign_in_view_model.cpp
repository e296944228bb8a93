/*
 * Moves the sign-in screen through three steps, each transition guarded by the current step, and
 * relays the account's busy and error signals for QML. Each step change clears the account's
 * error, while typed text stays until reset.
 */
#include "sign_in_view_model.h"

namespace halvo::ui {

SignInViewModel::SignInViewModel(SignInService &account, QObject *parent) : QObject(parent), _account(account)
{
    // When the account stops being busy, the browser wait is over too, so that flag is cleared
    // before the screen hears isLoadingChanged.
    connect(&account, &SignInService::isLoadingChanged, this, [this] {
        if (!_account.isLoading())
            setWaitingForBrowser(false);
        emit isLoadingChanged();
    });
    connect(&account, &SignInService::errorMessageChanged, this, &SignInViewModel::errorMessageChanged);
}

bool SignInViewModel::looksLikeEmail(const QString &text)
{
    return text.contains(QLatin1Char('@')) && text.contains(QLatin1Char('.'));
}

void SignInViewModel::setEmail(const QString &email)
{
    if (_email == email)
        return;
    _email = email;
    emit emailChanged();
}

void SignInViewModel::setPassword(const QString &password)
{
    if (_password == password)
        return;
    _password = password;
    emit passwordChanged();
}

void SignInViewModel::reset()
{
    setStep(Step::Options);
    setEmail({});
    setPassword({});
}

void SignInViewModel::continueWithEmail()
{
    if (_step != Step::Options)
        return;
    _account.clearErrorMessage();
    setStep(Step::Email);
}

void SignInViewModel::continueToPassword()
{
    // canContinue is checked again, so an address lacking "@" or "." never reaches the password
    // step.
    if (_step != Step::Email || !canContinue())
        return;
    _account.clearErrorMessage();
    setStep(Step::Password);
}

void SignInViewModel::back()
{
    if (_step == Step::Options)
        return;
    _account.clearErrorMessage();
    setStep(_step == Step::Password ? Step::Email : Step::Options);
}

void SignInViewModel::submit()
{
    // A press during a busy attempt, or with either field empty, starts nothing.
    if (_step != Step::Password || _email.isEmpty() || _password.isEmpty() || _account.isLoading())
        return;
    _account.signInWithEmail(_email, _password);
}

void SignInViewModel::signInWith(Provider provider)
{
    if (_step != Step::Options || _account.isLoading())
        return;
    // The view-model's two providers map onto the backend's; if the call finishes at once,
    // isLoading is already false and no wait is shown.
    _account.signInWithProvider(provider == Provider::Apple ? backend::OAuthProvider::Apple
                                                            : backend::OAuthProvider::Google);
    // Only an attempt still under way waits for the browser.
    setWaitingForBrowser(_account.isLoading());
}

void SignInViewModel::cancel()
{
    // Without a pending browser wait this does nothing; the flag clears when the account reports
    // it is no longer loading.
    if (_waitingForBrowser)
        _account.cancelBrowserSignIn();
}

void SignInViewModel::setStep(Step step)
{
    if (_step == step)
        return;
    _step = step;
    emit stepChanged();
}

void SignInViewModel::setWaitingForBrowser(bool waiting)
{
    if (_waitingForBrowser == waiting)
        return;
    _waitingForBrowser = waiting;
    emit isWaitingForBrowserChanged();
}

} // namespace halvo::ui
