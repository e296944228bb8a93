#pragma once
// The sign-in screen's state: the step (method, e-mail, password), what was typed, which
// controls act, and the attempt's busy state and sentence. Typed text survives going back and
// forth; it is forgotten when the screen leaves the window. Main thread.

#include "app/ui/sign_in_service.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halvo::ui {

class SignInViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY emailChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY passwordChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // A browser sign-in waits for its callback: the screen offers to cancel it.
    Q_PROPERTY(bool isWaitingForBrowser READ isWaitingForBrowser NOTIFY isWaitingForBrowserChanged)
public:
    enum class Step { Options, Email, Password };
    Q_ENUM(Step)
    enum class Provider { Apple, Google };
    Q_ENUM(Provider)

    explicit SignInViewModel(SignInService &account, QObject *parent = nullptr);

    // An address needs an "@" and a "." anywhere; nothing else is checked, nothing trimmed.
    static bool looksLikeEmail(const QString &text);

    Step step() const { return _step; }
    QString email() const { return _email; }
    QString password() const { return _password; }
    void setEmail(const QString &email);
    void setPassword(const QString &password);
    bool canContinue() const { return looksLikeEmail(_email); }
    bool canSubmit() const { return !_password.isEmpty(); }
    bool isLoading() const { return _account.isLoading(); }
    QString errorMessage() const { return _account.errorMessage(); }
    bool isWaitingForBrowser() const { return _waitingForBrowser; }

    // The screen appeared: it starts on the first step with nothing typed.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void continueWithEmail();
    Q_INVOKABLE void continueToPassword();
    Q_INVOKABLE void back();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void signInWith(Provider provider);
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void stepChanged();
    void emailChanged();
    void passwordChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void isWaitingForBrowserChanged();

private:
    void setStep(Step step);
    void setWaitingForBrowser(bool waiting);

    SignInService &_account;
    Step _step = Step::Options;
    QString _email;
    QString _password;
    bool _waitingForBrowser = false;
};

} // namespace halvo::ui
