#pragma once
#include "app/filtercontrol/extension_activator.h"

namespace halvo::filtercontrol {

// The one sentence shown to the user for a failed activation.
QString activationFailureMessage(const ActivationError &error);

// The error as the log shows it: Error Domain=<domain> Code=<code> "<description>"
QString describeActivationError(const ActivationError &error);

} // namespace halvo::filtercontrol
