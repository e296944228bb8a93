/*
 * Maps an error description to one of three fixed sign-in sentences by a case-insensitive keyword
 * search.
 */
#include "friendly_message.h"

namespace halvo::account {

QString friendlyMessage(const QString &description)
{
    const QString text = description.toLower();
    // Checked first, so a text naming both, such as "invalid network response", reads as wrong
    // credentials.
    if (text.contains(QLatin1String("invalid")) || text.contains(QLatin1String("credentials")))
        return kIncorrectCredentials;
    if (text.contains(QLatin1String("hostname")) || text.contains(QLatin1String("network"))
        || text.contains(QLatin1String("offline")) || text.contains(QLatin1String("connection")))
        return kCannotReachServer;
    return kSignInFailed;
}

} // namespace halvo::account
