#pragma once
// The sentence the sign-in screens show for a failed sign-in, chosen from the error's text.

#include <QString>

namespace halvo::account {

inline const QString kIncorrectCredentials = QStringLiteral("Incorrect email or password.");
inline const QString kCannotReachServer = QStringLiteral("Can't reach the server. Check your connection.");
inline const QString kSignInFailed = QStringLiteral("Sign-in failed. Please try again.");
inline const QString kBrowserSignInTimedOut = QStringLiteral("The browser sign-in timed out. Please try again.");

QString friendlyMessage(const QString &description);

} // namespace halvo::account
