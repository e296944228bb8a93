#pragma once
#include "common/result.h"

#include <QString>

namespace halvo::filtercontrol {

// The one sentence shown to the user while the filter configuration cannot be saved or the
// filter service does not answer; the controller keeps trying meanwhile.
QString applyFailureMessage(const Error &error);

} // namespace halvo::filtercontrol
