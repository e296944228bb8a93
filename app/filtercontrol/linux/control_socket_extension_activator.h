#pragma once
// Activation over halvo-filter's control socket. The service answers whether this user may
// use it ("completed") or must first be allowed by root ("needsApproval"). A refusal for lack
// of authorisation maps to the system extension domain's "authorization required" (13);
// every other failure keeps its own domain, kFilterServiceErrorDomain, with the ErrorCode as
// code, and gets the generic message.

#include "app/filtercontrol/extension_activator.h"
#include "app/filtercontrol/linux/control_socket_client.h"

namespace halvo::filtercontrol {

inline const QString kFilterServiceErrorDomain =
    QStringLiteral("pemra.Halvo.HalvoMac.filter-service");

class ControlSocketExtensionActivator final : public ExtensionActivator {
public:
    explicit ControlSocketExtensionActivator(ControlSocketClient client)
        : _client(std::move(client))
    {
    }

    // ExtensionActivator
    QCoro::Task<ActivationAnswer> requestActivation() override;

private:
    ControlSocketClient _client;
};

} // namespace halvo::filtercontrol
