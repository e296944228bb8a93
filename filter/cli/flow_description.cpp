/*
 * Turns one JSON line into a FlowDescription. The line is parsed without exceptions, and each
 * member is dispatched by key to readKey, which type-checks it and stores it in the FlowInfo field
 * of that name; for "outbound" it decodes the hex into bytes instead. The first bad member ends
 * the parse with its InvalidInput error, and absent keys keep their defaults.
 */
#include "filter/cli/flow_description.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace halvo::filter::cli {
namespace {

using nlohmann::json;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Unexpected<Error> wrongType(const std::string &key, std::string_view wanted)
{
    return fail(ErrorCode::InvalidInput, "\"" + key + "\" must be " + std::string(wanted));
}

// nlohmann stores a non-negative integer as unsigned, so the two branches are range-checked
// separately: 3000000000 fails in the unsigned branch, while -5 passes in the signed one. A float
// such as 6.0 is not an integer and fails.
Result<std::int32_t> int32Value(const std::string &key, const json &value)
{
    if (!value.is_number_integer())
        return wrongType(key, "an integer");
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return wrongType(key, "a 32-bit integer");
        return static_cast<std::int32_t>(n);
    }
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        return wrongType(key, "a 32-bit integer");
    return static_cast<std::int32_t>(n);
}

Result<std::string> stringValue(const std::string &key, const json &value)
{
    if (!value.is_string())
        return wrongType(key, "a string");
    return value.get<std::string>();
}

Result<void> readKey(const std::string &key, const json &value, FlowDescription &description)
{
    FlowInfo &flow = description.flow;
    if (key == "socket") {
        if (!value.is_boolean())
            return wrongType(key, "true or false");
        flow.isSocketFlow = value.get<bool>();
        return {};
    }
    if (key == "socketProtocol" || key == "socketType") {
        auto number = int32Value(key, value);
        // The error is rewrapped with fail because this function returns Result<void>.
        if (!number)
            return fail(number.error().code, number.error().detail);
        (key == "socketProtocol" ? flow.socketProtocol : flow.socketType) = *number;
        return {};
    }
    // Picks the optional string field a key fills; a null pointer leaves "outbound" as the only
    // other known key.
    std::optional<std::string> *text = key == "remoteHostname" ? &flow.remoteHostname
        : key == "endpointHost"                                ? &flow.endpointHost
        : key == "endpointPort"                                ? &flow.endpointPort
        : key == "urlHost"                                     ? &flow.urlHost
                                                               : nullptr;
    // Unknown keys are rejected before the type check, so their message names the key rather than
    // a wrong type.
    if (text == nullptr && key != "outbound")
        return fail(ErrorCode::InvalidInput, "unknown key \"" + key + "\"");
    auto string = stringValue(key, value);
    if (!string)
        return fail(string.error().code, string.error().detail);
    if (text != nullptr) {
        *text = std::move(*string);
        return {};
    }
    auto bytes = bytesFromHex(*string);
    if (!bytes)
        return fail(bytes.error().code, "\"outbound\": " + bytes.error().detail);
    description.outbound = std::move(*bytes);
    return {};
}

} // namespace

// Two digits make one byte, high nibble first: "0aFf" gives {0x0a, 0xff}, "0g" fails at offset 1,
// and empty text gives no bytes.
Result<std::vector<std::uint8_t>> bytesFromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return fail(ErrorCode::InvalidInput, "hex text of odd length " + std::to_string(hex.size()));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        // The reported offset is that of the first bad digit in the pair.
        if (high < 0 || low < 0)
            return fail(ErrorCode::InvalidInput,
                        "not a hex digit at offset " + std::to_string(high < 0 ? i : i + 1));
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

Result<FlowDescription> parseFlowDescription(std::string_view line)
{
    // A syntax error yields a discarded value instead of throwing.
    const json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return fail(ErrorCode::InvalidInput, "not JSON");
    if (!value.is_object())
        return fail(ErrorCode::InvalidInput, "not a JSON object");
    FlowDescription description;
    // Members are visited in the object's sorted key order, so a line with several bad keys
    // reports the first of them in that order.
    for (const auto &[key, member] : value.items()) {
        if (auto read = readKey(key, member, description); !read)
            return fail(read.error().code, read.error().detail);
    }
    return description;
}

} // namespace halvo::filter::cli
