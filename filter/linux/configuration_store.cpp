#include "filter/linux/configuration_store.h"

#include "filter/linux/durable_file.h"
#include "filter/linux/filter_configuration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace halvo::filtersvc {

FileConfigurationStore::FileConfigurationStore(std::string stateDirectory) : _directory(std::move(stateDirectory)) {}

Result<std::optional<nlohmann::json>> FileConfigurationStore::load()
{
    const auto content = readFile(path());
    if (!content)
        return fail(content.error().code, content.error().detail);
    if (!*content)
        return std::optional<nlohmann::json>();
    auto parsed = nlohmann::json::parse(**content, nullptr, false);
    auto valid = parsed.is_discarded() ? Result<nlohmann::json>(fail(ErrorCode::InvalidInput, "not JSON"))
                                       : validatedConfiguration(parsed);
    if (!valid) {
        const std::string aside = path() + ".unreadable";
        std::cerr << "halvo-filter: stored configuration " << path() << " is unreadable (" << valid.error().detail
                  << "); moved to " << aside << '\n';
        if (std::rename(path().c_str(), aside.c_str()) != 0)
            return fail(ErrorCode::Io, "cannot move aside " + path() + ": " + std::strerror(errno));
        return std::optional<nlohmann::json>();
    }
    return std::optional<nlohmann::json>(std::move(*valid));
}

Result<void> FileConfigurationStore::save(const nlohmann::json &configuration)
{
    return writeFileDurably(path(), configuration.dump() + "\n", {.mode = 0600, .beforeRename = {}});
}

} // namespace halvo::filtersvc
