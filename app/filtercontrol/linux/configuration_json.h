#pragma once
// The filter configuration as the control socket writes it (see control-protocol.md).

#include "app/filtercontrol/filter_configuration.h"
#include "common/result.h"

#include <QJsonObject>
#include <QJsonValue>

namespace halvo::filtercontrol {

QJsonObject configurationToJson(const FilterConfiguration &configuration);
// null (nothing stored) gives the default configuration; a wrong shape is a Protocol error.
Result<FilterConfiguration> configurationFromJson(const QJsonValue &value);

} // namespace halvo::filtercontrol
