#include "demo_seed.h"

#include "db_connection.h"
#include "png_image.h"
#include "user_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace halvo::localbackend {

Result<QString> seedDemoAccount(DbConnection &db, UserStore &users, const DemoAccount &demo,
                                const QString &storageRoot)
{
    auto existing = users.findByEmail(demo.email);
    if (!existing)
        return fail(existing.error().code, existing.error().detail);
    QString userId;
    if (existing->has_value()) {
        userId = existing->value();
    } else {
        NewUser user;
        user.email = demo.email;
        user.password = demo.password;
        auto created = users.create(user);
        if (!created)
            return created;
        userId = *created;
    }
    // Whole seconds: clients read created_at with a parser that takes no fractions.
    auto profile = db.exec("insert into public.user_profiles (user_id, display_name, username, created_at)"
                           " values ($1, $2, $3, date_trunc('second', now())) on conflict do nothing",
                           {userId.toUtf8(), demo.displayName.toUtf8(), demo.username.toUtf8()});
    if (!profile)
        return fail(profile.error().code, "demo profile: " + profile.error().detail);

    // The app asks for <user id in lower case>.jpg; it decodes any image format, and the
    // photo is served with the type its bytes show (PNG).
    const QString bucketDir = storageRoot + QStringLiteral("/profile-photos");
    const QString photo = bucketDir + QLatin1Char('/') + userId.toLower() + QStringLiteral(".jpg");
    if (!QFile::exists(photo)) {
        if (!QDir().mkpath(bucketDir))
            return fail(ErrorCode::Io, "cannot create " + bucketDir.toStdString());
        QSaveFile file(photo);
        if (!file.open(QIODevice::WriteOnly) || file.write(demoAvatarPng()) < 0 || !file.commit())
            return fail(ErrorCode::Io, "cannot write " + photo.toStdString());
    }
    return userId;
}

} // namespace halvo::localbackend
