#pragma once
// The vendor configuration the app saves with the filter configuration: {"domains": [string…],
// "ips": [string…]}. A missing or non-object configuration, a missing key, or a value that is
// not an array of strings reads as an empty list; other keys are ignored.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace halvo::filter {

struct VendorConfiguration {
    std::vector<std::string> domains; // as the app sent them, order and duplicates kept
    std::vector<std::string> ips;
};

VendorConfiguration readVendorConfiguration(const nlohmann::json &vendorConfiguration);

} // namespace halvo::filter
