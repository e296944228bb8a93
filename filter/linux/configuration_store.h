#pragma once
// Durable storage of the filter configuration. Owned by the control handler; one thread.
// save() returns only once the configuration survives a crash; on failure the old one stays.

#include "common/result.h"
#include "filter/linux/state_directory.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace halvo::filtersvc {

class ConfigurationStore {
public:
    virtual ~ConfigurationStore() = default;
    // Absent when nothing was saved yet.
    [[nodiscard]] virtual Result<std::optional<nlohmann::json>> load() = 0;
    [[nodiscard]] virtual Result<void> save(const nlohmann::json &configuration) = 0;
};

// configuration.json in the state directory. A file that is not a valid configuration (a disk
// fault, a hand edit) is moved aside to configuration.json.unreadable and counts as none, so
// the app can save a fresh one instead of failing forever.
class FileConfigurationStore final : public ConfigurationStore {
public:
    explicit FileConfigurationStore(std::string stateDirectory) : _directory(std::move(stateDirectory)) {}

    // ConfigurationStore
    Result<std::optional<nlohmann::json>> load() override;
    Result<void> save(const nlohmann::json &configuration) override;

    std::string path() const { return _directory.pathOf(kFileName); }

private:
    static constexpr const char *kFileName = "configuration.json";
    StateDirectory _directory;
};

} // namespace halvo::filtersvc
