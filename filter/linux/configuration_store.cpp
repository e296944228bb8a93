/*
 * Reads and writes the stored filter configuration as one JSON file through a StateDirectory.
 * load() tells apart a failed read, a missing file and content that is not a valid configuration,
 * renaming the last aside so the next save starts fresh; save() writes the serialized JSON plus a
 * newline with mode 0600.
 */
#include "filter/linux/configuration_store.h"

#include "filter/linux/filter_configuration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace halvo::filtersvc {

Result<std::optional<nlohmann::json>> FileConfigurationStore::load()
{
    const auto content = _directory.read(kFileName);
    if (!content)
        return fail(content.error().code, content.error().detail);
    // The read worked but no file exists: an empty optional, not an error.
    if (!*content)
        return std::optional<nlohmann::json>();
    // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing, so
    // that case takes the same move-aside path as a failed validation.
    auto parsed = nlohmann::json::parse(**content, nullptr, false);
    auto valid = parsed.is_discarded() ? Result<nlohmann::json>(fail(ErrorCode::InvalidInput, "not JSON"))
                                       : validatedConfiguration(parsed);
    if (!valid) {
        const std::string aside = std::string(kFileName) + ".unreadable";
        std::cerr << "halvo-filter: stored configuration " << path() << " is unreadable (" << valid.error().detail
                  << "); moved to " << _directory.pathOf(aside) << '\n';
        // A failed rename is returned as that error rather than as an empty configuration.
        if (auto moved = _directory.rename(kFileName, aside); !moved)
            return fail(moved.error().code, moved.error().detail);
        return std::optional<nlohmann::json>();
    }
    return std::optional<nlohmann::json>(std::move(*valid));
}

Result<void> FileConfigurationStore::save(const nlohmann::json &configuration)
{
    return _directory.write(kFileName, configuration.dump() + "\n", {.mode = 0600, .beforeRename = {}});
}

} // namespace halvo::filtersvc
