/*
 * Reads the vendor JSON into two string lists, each key looked up on its own, so a bad value under
 * one key does not empty the other.
 */
#include "filter/vendor_configuration.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace halvo::filter {
namespace {

std::vector<std::string> stringArray(const nlohmann::json &configuration, const char *key)
{
    const auto it = configuration.find(key);
    if (it == configuration.end() || !it->is_array())
        return {};
    // One non-string element empties the whole list: ["a", 1] reads as [].
    if (!std::all_of(it->begin(), it->end(), [](const nlohmann::json &v) { return v.is_string(); }))
        return {};
    std::vector<std::string> values;
    values.reserve(it->size());
    for (const nlohmann::json &value : *it)
        values.push_back(value.get<std::string>());
    return values;
}

} // namespace

VendorConfiguration readVendorConfiguration(const nlohmann::json &vendorConfiguration)
{
    if (!vendorConfiguration.is_object())
        return {};
    // The braced order follows the struct, domains first and then ips.
    return {stringArray(vendorConfiguration, "domains"), stringArray(vendorConfiguration, "ips")};
}

} // namespace halvo::filter
