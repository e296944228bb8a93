/*
 * Turns an activation error into one sentence for the user and one line for the log. Known
 * system-extension codes get specific sentences. Any other error is checked for an Applications
 * path in its description, and otherwise gets a generic sentence.
 */
#include "app/filtercontrol/activation_failure_message.h"

namespace halvo::filtercontrol {

QString activationFailureMessage(const ActivationError &error)
{
    // The codes count only in this domain; the same number from another domain falls through to
    // the checks below.
    if (error.domain == kSystemExtensionErrorDomain) {
        switch (error.code) {
        case kUnsupportedParentBundleLocation:
            return QStringLiteral(
                "Move Halvo to your Applications folder, open it from there, and try again.");
        case kAuthorizationRequired:
            return QStringLiteral("Allow Halvo with your admin password, then try again.");
        case kForbiddenBySystemPolicy:
            return QStringLiteral("Your Mac blocks content filters (usually a work or school MDM "
                                  "profile), so Halvo can\u2019t turn on here.");
        default:
            break;
        }
    }
    // Lower-casing makes the match case-insensitive, so any domain or code whose description
    // mentions the Applications folder gets the move sentence.
    if (error.localizedDescription.toLower().contains(QLatin1String("/applications")))
        return QStringLiteral("Move Halvo to your Applications folder, then try again.");
    return QStringLiteral("Couldn\u2019t start the content filter. Please try again.");
}

QString describeActivationError(const ActivationError &error)
{
    // Example: domain D, code 13 and description "x" give: Error Domain=D Code=13 "x".
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
        .arg(error.domain)
        .arg(error.code)
        .arg(error.localizedDescription);
}

} // namespace halvo::filtercontrol
