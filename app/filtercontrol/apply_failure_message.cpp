#include "app/filtercontrol/apply_failure_message.h"

#include "app/filtercontrol/activation_failure_message.h"

namespace halvo::filtercontrol {

QString applyFailureMessage(const Error &error)
{
    switch (error.code) {
    case ErrorCode::Unavailable:
    case ErrorCode::Timeout:
        return QStringLiteral(
            "The content filter isn\u2019t running, so sites aren\u2019t blocked. Halvo keeps trying.");
    case ErrorCode::PermissionDenied:
        // The service refuses a user it was not told to trust: the approval sentence.
        return activationFailureMessage({kSystemExtensionErrorDomain, kAuthorizationRequired, {}});
    default:
        return QStringLiteral(
            "Couldn\u2019t save the content filter settings, so sites may not be blocked. Halvo keeps trying.");
    }
}

} // namespace halvo::filtercontrol
