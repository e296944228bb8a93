#pragma once
// The stored filter configuration: enabled flag, description, provider configuration with the
// vendor dictionary (the control socket's configuration object). Pure.

#include "common/result.h"

#include <nlohmann/json.hpp>

namespace halvo::filtersvc {

// Checks the shape of a configuration object and returns it as it will be stored. Fails with
// ErrorCode::InvalidInput and a message naming the offending field.
[[nodiscard]] Result<nlohmann::json> validatedConfiguration(const nlohmann::json &configuration);

bool isEnabled(const nlohmann::json &configuration);

// The vendor dictionary handed to the provider at start (null when there is none).
nlohmann::json vendorConfigurationOf(const nlohmann::json &configuration);

} // namespace halvo::filtersvc
