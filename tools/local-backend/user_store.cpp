/*
 * Reads and writes auth.users through parameterised SQL. E-mails are lowercased in SQL both when
 * stored and when looked up, so lookups ignore case. Passwords are hashed with crypt and a bf
 * salt; a check recomputes crypt using the stored hash as salt. A provider sign-in either creates
 * the user or adds the provider to the providers list in app metadata. userJson builds the whole
 * user object in one query, with one identity for each listed provider.
 */
#include "user_store.h"

#include "db_connection.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace halvo::localbackend {

namespace {
template <typename T>
Unexpected<Error> forward(const Result<T> &r) { return fail(r.error().code, r.error().detail); }
} // namespace

// An empty password stores null, so checkPassword can never match that user. A duplicate email
// makes "on conflict do nothing" return no row, which becomes InvalidInput "email_exists". The
// confirmed flag travels as "t" or "f" text and is compared in SQL.
Result<QString> UserStore::create(const NewUser &user)
{
    const QJsonObject appMeta{{QStringLiteral("provider"), user.provider},
                              {QStringLiteral("providers"), QJsonArray{user.provider}}};
    auto rows = _db.exec(
        "insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)"
        " values (lower($1), case when $2 = '' then null else crypt($2, gen_salt('bf')) end,"
        "         case when $3 = 't' then now() end, $4::jsonb, $5::jsonb)"
        " on conflict (email) do nothing returning id",
        {user.email.toUtf8(), user.password.toUtf8(), QByteArray(user.emailConfirmed ? "t" : "f"),
         QJsonDocument(appMeta).toJson(QJsonDocument::Compact),
         QJsonDocument(user.userMetadata).toJson(QJsonDocument::Compact)});
    if (!rows)
        return forward(rows);
    if (rows->rowCount() == 0)
        return fail(ErrorCode::InvalidInput, "email_exists");
    return rows->text(0, 0);
}

// Unknown email, no stored password and wrong password all give Invalid, so callers cannot tell
// them apart. userId is written only on a match and must then point to a valid string.
Result<PasswordCheck> UserStore::checkPassword(const QString &email, const QString &password, QString *userId)
{
    auto rows = _db.exec("select id, email_confirmed_at is not null from auth.users"
                         " where email = lower($1) and encrypted_password is not null"
                         "   and encrypted_password = crypt($2, encrypted_password)",
                         {email.toUtf8(), password.toUtf8()});
    if (!rows)
        return forward(rows);
    if (rows->rowCount() == 0)
        return PasswordCheck::Invalid;
    *userId = rows->text(0, 0);
    return rows->value(0, 1) == "t" ? PasswordCheck::Ok : PasswordCheck::Unconfirmed;
}

Result<std::optional<QString>> UserStore::findByEmail(const QString &email)
{
    auto rows = _db.exec("select id from auth.users where email = lower($1)", {email.toUtf8()});
    if (!rows)
        return forward(rows);
    if (rows->rowCount() == 0)
        return std::optional<QString>();
    return std::optional<QString>(rows->text(0, 0));
}

// A new user gets only the email and provider; its other fields keep the defaults of NewUser.
Result<QString> UserStore::signInWithProvider(const QString &email, const QString &provider)
{
    auto existing = findByEmail(email);
    if (!existing)
        return forward(existing);
    if (!existing->has_value()) {
        NewUser user;
        user.email = email;
        user.provider = provider;
        return create(user);
    }
    // Adds the provider to the providers array and removes duplicates with distinct, treating a
    // missing array as empty; e.g. ["email"] plus "google" holds both names, and adding "google"
    // again leaves it at two.
    auto rows = _db.exec(
        "update auth.users set raw_app_meta_data = jsonb_set(raw_app_meta_data, '{providers}',"
        "   (select coalesce(jsonb_agg(distinct p), '[]'::jsonb) from jsonb_array_elements_text("
        "       coalesce(raw_app_meta_data -> 'providers', '[]'::jsonb) || to_jsonb($2::text)) p)),"
        "   updated_at = now() where id = $1",
        {existing->value().toUtf8(), provider.toUtf8()});
    if (!rows)
        return forward(rows);
    return existing->value();
}

Result<void> UserStore::touchSignIn(const QString &userId)
{
    auto rows = _db.exec("update auth.users set last_sign_in_at = now() where id = $1", {userId.toUtf8()});
    if (!rows)
        return forward(rows);
    return {};
}

// Returns an empty optional for an unknown id; the id is matched as lowercased text. The
// identities array is empty when there are no providers, and each identity_id is a fresh random
// UUID on every call.
Result<std::optional<QJsonObject>> UserStore::userJson(const QString &userId)
{
    auto rows = _db.exec(
        "select json_build_object('id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email,"
        "  'email_confirmed_at', u.email_confirmed_at, 'phone', '', 'confirmed_at', u.email_confirmed_at,"
        "  'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data,"
        "  'user_metadata', u.raw_user_meta_data,"
        "  'identities', (select coalesce(json_agg(json_build_object('identity_id', gen_random_uuid(),"
        "       'id', u.id, 'user_id', u.id, 'provider', p, 'email', u.email,"
        "       'identity_data', json_build_object('email', u.email, 'sub', u.id, 'email_verified', true),"
        "       'created_at', u.created_at, 'updated_at', u.updated_at, 'last_sign_in_at', u.last_sign_in_at)), '[]')"
        "       from jsonb_array_elements_text(u.raw_app_meta_data -> 'providers') p),"
        "  'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)"
        " from auth.users u where u.id::text = lower($1)",
        {userId.toUtf8()});
    if (!rows)
        return forward(rows);
    if (rows->rowCount() == 0)
        return std::optional<QJsonObject>();
    return std::optional<QJsonObject>(QJsonDocument::fromJson(rows->value(0, 0)).object());
}

} // namespace halvo::localbackend
