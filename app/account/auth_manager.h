#pragma once
// Who is signed in, for the whole app: restores the stored session, follows the client's auth
// events, signs in (browser or e-mail and password) and out. Main thread. Failures become one of
// three sentences in errorMessage, a browser sign-in that timed out a fourth; a cancelled one
// shows nothing.

#include "app/account/backend/auth_client.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

namespace halvo::account {

class AuthManager : public QObject {
    Q_OBJECT
    // Empty text when absent; the user identifier in upper case.
    Q_PROPERTY(QString userId READ userIdText NOTIFY userIdChanged)
    Q_PROPERTY(QString email READ emailText NOTIFY emailChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    static inline const QString kRedirectUrl = QStringLiteral("halvo://login-callback");

    explicit AuthManager(backend::AuthClient &client, QObject *parent = nullptr);
    ~AuthManager() override;

    const std::optional<QUuid> &userId() const { return _userId; }
    const std::optional<QString> &email() const { return _email; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    QString userIdText() const;
    QString emailText() const { return _email.value_or(QString()); }
    QString errorMessageText() const { return _errorMessage.value_or(QString()); }

    // Follows the client's auth events from now on; a second call replaces the first listener.
    void startListening();
    QCoro::Task<void> restoreSession();
    QCoro::Task<void> signInWithOAuth(backend::OAuthProvider provider);
    QCoro::Task<void> signInWithEmail(QString email, QString password);
    QCoro::Task<void> signOut();
    // Another process of this user signed in or refreshed: takes over the stored session.
    QCoro::Task<void> adoptStoredSession();

    Q_INVOKABLE void clearErrorMessage() { setErrorMessage(std::nullopt); }

signals:
    void userIdChanged();
    void emailChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    QCoro::Task<void> listen(std::shared_ptr<backend::EventStream<backend::AuthStateChange>> stream);
    void applySignedIn(const backend::AuthUser &user);
    void applySignedOut();
    void setUserId(std::optional<QUuid> userId);
    void setEmail(std::optional<QString> email);
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);

    backend::AuthClient &_client;
    std::optional<QUuid> _userId;
    std::optional<QString> _email;
    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    std::shared_ptr<backend::EventStream<backend::AuthStateChange>> _authStream;
};

} // namespace halvo::account
