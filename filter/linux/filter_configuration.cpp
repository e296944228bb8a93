/*
 * Validates a configuration object into the fixed three-key shape that is stored. It also reads
 * the enabled flag and the vendor dictionary back out of such objects. The two readers never fail:
 * they return false or null for any shape they don't expect.
 */
#include "filter/linux/filter_configuration.h"

namespace halvo::filtersvc {

using nlohmann::json;

Result<json> validatedConfiguration(const json &configuration)
{
    if (!configuration.is_object())
        return fail(ErrorCode::InvalidInput, "configuration must be an object");
    const auto enabled = configuration.find("enabled");
    if (enabled == configuration.end() || !enabled->is_boolean())
        return fail(ErrorCode::InvalidInput, "configuration.enabled must be true or false");
    // The stored object always has all three keys, null where absent, and drops every other key of
    // the input; e.g. {"enabled":true,"x":1} is stored as
    // {"enabled":true,"localizedDescription":null,"providerConfiguration":null}.
    json stored = {{"enabled", enabled->get<bool>()}, {"localizedDescription", nullptr}, {"providerConfiguration", nullptr}};

    if (const auto description = configuration.find("localizedDescription"); description != configuration.end()) {
        if (!description->is_string() && !description->is_null())
            return fail(ErrorCode::InvalidInput, "configuration.localizedDescription must be a string or null");
        stored["localizedDescription"] = *description;
    }
    if (const auto provider = configuration.find("providerConfiguration"); provider != configuration.end()) {
        if (!provider->is_object() && !provider->is_null())
            return fail(ErrorCode::InvalidInput, "configuration.providerConfiguration must be an object or null");
        if (provider->is_object()) {
            // Only these two flags are type-checked; the rest of the provider object,
            // vendorConfiguration included, is stored as given.
            for (const char *flag : {"filterSockets", "filterPackets"}) {
                const auto value = provider->find(flag);
                if (value != provider->end() && !value->is_boolean())
                    return fail(ErrorCode::InvalidInput,
                                std::string("configuration.providerConfiguration.") + flag + " must be true or false");
            }
        }
        stored["providerConfiguration"] = *provider;
    }
    return stored;
}

bool isEnabled(const json &configuration)
{
    const auto enabled = configuration.find("enabled");
    // A missing or non-boolean enabled reads as false rather than as an error.
    return configuration.is_object() && enabled != configuration.end() && enabled->is_boolean() && enabled->get<bool>();
}

json vendorConfigurationOf(const json &configuration)
{
    if (!configuration.is_object())
        return nullptr;
    const auto provider = configuration.find("providerConfiguration");
    if (provider == configuration.end() || !provider->is_object())
        return nullptr;
    const auto vendor = provider->find("vendorConfiguration");
    // The vendor value is returned whatever its type.
    return vendor == provider->end() ? json(nullptr) : *vendor;
}

} // namespace halvo::filtersvc
