#pragma once
// A ConfigurationStore in memory; a save can be made to fail.

#include "filter/linux/configuration_store.h"

namespace halvo::filtersvc {

class FakeConfigurationStore final : public ConfigurationStore {
public:
    std::optional<nlohmann::json> stored;
    std::optional<Error> saveError;
    int saves = 0;

    // ConfigurationStore
    Result<std::optional<nlohmann::json>> load() override { return stored; }
    Result<void> save(const nlohmann::json &configuration) override
    {
        if (saveError)
            return fail(saveError->code, saveError->detail);
        ++saves;
        stored = configuration;
        return {};
    }
};

} // namespace halvo::filtersvc
