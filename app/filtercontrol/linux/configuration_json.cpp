/*
 * Converts a FilterConfiguration to and from the JSON object exchanged over the control socket.
 * Writing always emits every key, with null for an absent description or provider. Reading treats
 * missing or null keys as defaults, while a present key of the wrong JSON type ends in a Protocol
 * error built by wrongShape.
 */
#include "app/filtercontrol/linux/configuration_json.h"

namespace halvo::filtercontrol {
namespace {

// Builds the Protocol error that names the offending field, so a bad "enabled" gives a message
// ending "wrong enabled field.".
Unexpected<Error> wrongShape(const char *field)
{
    return fail(ErrorCode::Protocol,
                std::string("The Halvo filter service sent a configuration with a wrong ") + field
                    + " field.");
}

} // namespace

QJsonObject configurationToJson(const FilterConfiguration &configuration)
{
    QJsonObject object{{"enabled", configuration.enabled}};
    object.insert("localizedDescription", configuration.localizedDescription
                                              ? QJsonValue(*configuration.localizedDescription)
                                              : QJsonValue(QJsonValue::Null));
    // An absent provider is written as an explicit null rather than left out;
    // configurationFromJson reads both forms the same way.
    if (const auto &provider = configuration.providerConfiguration) {
        object.insert("providerConfiguration",
                      QJsonObject{{"filterSockets", provider->filterSockets},
                                  {"filterPackets", provider->filterPackets},
                                  {"vendorConfiguration",
                                   QJsonObject::fromVariantMap(provider->vendorConfiguration)}});
    } else {
        object.insert("providerConfiguration", QJsonValue(QJsonValue::Null));
    }
    return object;
}

Result<FilterConfiguration> configurationFromJson(const QJsonValue &value)
{
    FilterConfiguration configuration;
    // Null or missing means nothing is stored, which gives a default-constructed configuration,
    // not an error.
    if (value.isNull() || value.isUndefined())
        return configuration;
    if (!value.isObject())
        return wrongShape("configuration");
    const QJsonObject object = value.toObject();

    const QJsonValue enabled = object.value("enabled");
    // A missing "enabled" reads as false, but any other non-bool value, such as the string "true",
    // is rejected.
    if (!enabled.isBool() && !enabled.isUndefined())
        return wrongShape("enabled");
    configuration.enabled = enabled.toBool(false);

    const QJsonValue description = object.value("localizedDescription");
    if (description.isString())
        configuration.localizedDescription = description.toString();
    else if (!description.isNull() && !description.isUndefined())
        return wrongShape("localizedDescription");

    const QJsonValue provider = object.value("providerConfiguration");
    // filterSockets and filterPackets are not type-checked, so a non-bool value such as 1 reads as
    // false through toBool(false). A null or missing vendorConfiguration gives an empty map.
    if (provider.isObject()) {
        const QJsonObject p = provider.toObject();
        const QJsonValue vendor = p.value("vendorConfiguration");
        if (!vendor.isObject() && !vendor.isNull() && !vendor.isUndefined())
            return wrongShape("vendorConfiguration");
        configuration.providerConfiguration = ProviderConfiguration{
            p.value("filterSockets").toBool(false), p.value("filterPackets").toBool(false),
            vendor.toObject().toVariantMap()};
    } else if (!provider.isNull() && !provider.isUndefined()) {
        return wrongShape("providerConfiguration");
    }
    return configuration;
}

} // namespace halvo::filtercontrol
