#pragma once
// The one sentence the update window shows for a failure; the error's detail goes to the log.

#include "common/result.h"

#include <QString>

namespace halvo::update {

enum class UpdateStage { Check, Download, Install };

QString updateFailureMessage(UpdateStage stage, const Error &error);

inline const QString kNoUpdateSourceMessage = QStringLiteral("This build of Halvo has no update source configured.");

} // namespace halvo::update
