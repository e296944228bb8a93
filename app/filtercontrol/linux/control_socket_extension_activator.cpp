/*
 * Asks the filter service to activate over the control socket and turns its reply into an
 * ActivationAnswer. "completed" and "needsApproval" map to their kinds. Transport failures,
 * refusals and unknown results all become failed answers that carry a domain, a code and the
 * readable description.
 */
#include "app/filtercontrol/linux/control_socket_extension_activator.h"

namespace halvo::filtercontrol {

QCoro::Task<ActivationAnswer> ControlSocketExtensionActivator::requestActivation()
{
    // The coroutine's own copy of the client, taken before the first suspension.
    const ControlSocketClient client = _client;
    auto requesting = client.request(QJsonObject{{"request", "activate"}});
    const auto answer = co_await requesting;
    if (!answer) {
        const Error &error = answer.error();
        const QString description = QString::fromStdString(error.detail);
        // Only PermissionDenied becomes authorization-required; every other error carries its
        // ErrorCode number in the filter-service domain.
        if (error.code == ErrorCode::PermissionDenied)
            co_return ActivationAnswer::failed(
                {kSystemExtensionErrorDomain, kAuthorizationRequired, description});
        co_return ActivationAnswer::failed(
            {kFilterServiceErrorDomain, static_cast<qint64>(error.code), description});
    }
    const QString result = answer->value("result").toString();
    if (result == QLatin1String("completed"))
        co_return ActivationAnswer{ActivationAnswer::Kind::Completed, {}};
    if (result == QLatin1String("needsApproval"))
        co_return ActivationAnswer{ActivationAnswer::Kind::NeedsApproval, {}};
    co_return ActivationAnswer::failed(
        {kFilterServiceErrorDomain, static_cast<qint64>(ErrorCode::Protocol),
         QStringLiteral("The Halvo filter service gave an unknown activation result \u201c%1\u201d.")
             .arg(result)});
}

} // namespace halvo::filtercontrol
