#pragma once
// The demo account every fresh stand-in has: a confirmed user with a password, a profile row
// and a profile photo in the public bucket. Existing data is left as it is.

#include "common/result.h"

#include <QString>

namespace halvo::localbackend {

class DbConnection;
class UserStore;

struct DemoAccount {
    QString email;
    QString password;
    QString displayName = QStringLiteral("Halvo Demo");
    QString username = QStringLiteral("halvodemo");
};

// Returns the demo user's id.
[[nodiscard]] Result<QString> seedDemoAccount(DbConnection &db, UserStore &users, const DemoAccount &demo,
                                              const QString &storageRoot);

} // namespace halvo::localbackend
