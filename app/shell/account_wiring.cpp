/*
 * Follows AuthManager's userIdChanged. On sign-out it stops the session sync; on sign-in it logs
 * the user, starts the profile load and the presence report as tasks it does not keep, starts the
 * session sync for the user and activates the filter.
 */
#include "account_wiring.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAccount, "pemra.Halvo.HalvoMac.account")

namespace halvo::shell {

AccountWiring::AccountWiring(Parts parts, QObject *parent) : QObject(parent), _parts(std::move(parts))
{
    connect(&_parts.auth, &account::AuthManager::userIdChanged, this, &AccountWiring::userIdChanged);
}

void AccountWiring::userIdChanged()
{
    const std::optional<QUuid> userId = _parts.auth.userId();
    if (!userId) {
        qCInfo(lcAccount, "signed out");
        _parts.sessions.stop();
        return;
    }
    // Logs the email when there is one, otherwise the user id's text.
    qCInfo(lcAccount, "signed in as %s", qUtf8Printable(_parts.auth.email().value_or(_parts.auth.userIdText())));
    // Neither task is kept: each handles its own failures, and a later change starts new ones.
    QCoro::connect(_parts.profile.load(*userId, _parts.auth.email()), this, [] {});
    QCoro::connect(_parts.reportPresence(*userId), this, [] {});
    _parts.sessions.start(*userId);
    _parts.filter.activate();
}

} // namespace halvo::shell
