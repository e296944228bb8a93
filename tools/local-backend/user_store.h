#pragma once
// Accounts in auth.users. Passwords are hashed in the database with pgcrypto's bcrypt
// (crypt + gen_salt('bf')); the stand-in never keeps a password.

#include "common/result.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace halvo::localbackend {

class DbConnection;

struct NewUser {
    QString email;
    QString password;          // empty: no password sign-in (browser-only account)
    bool emailConfirmed = true;
    QJsonObject userMetadata;
    QString provider = QStringLiteral("email");
};

enum class PasswordCheck { Ok, Invalid, Unconfirmed };

class UserStore {
public:
    explicit UserStore(DbConnection &db) : _db(db) {}

    // The user id, or an error whose detail is "email_exists" when the address is taken.
    [[nodiscard]] Result<QString> create(const NewUser &user);
    [[nodiscard]] Result<PasswordCheck> checkPassword(const QString &email, const QString &password, QString *userId);
    [[nodiscard]] Result<std::optional<QString>> findByEmail(const QString &email);
    // Records a browser sign-in through provider, creating the account on first use.
    [[nodiscard]] Result<QString> signInWithProvider(const QString &email, const QString &provider);
    [[nodiscard]] Result<void> touchSignIn(const QString &userId);
    // The user object of the auth API; nullopt when the user does not exist.
    [[nodiscard]] Result<std::optional<QJsonObject>> userJson(const QString &userId);

private:
    DbConnection &_db;
};

} // namespace halvo::localbackend
