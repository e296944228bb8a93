#pragma once
// Parses "--name value" options and positional arguments of one subcommand. Pure.

#include "common/result.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvo::filtersvc {

struct CommandOptions {
    std::map<std::string, std::string> values; // "--socket" → "/run/…"
    std::set<std::string> flags;               // "--revoke"
    std::vector<std::string> positional;

    std::string valueOr(const std::string &name, std::string fallback) const
    {
        auto it = values.find(name);
        return it == values.end() ? std::move(fallback) : it->second;
    }
};

// Fails with a message for an unknown option or an option missing its value.
[[nodiscard]] Result<CommandOptions> parseCommandOptions(const std::vector<std::string> &args,
                                                         const std::set<std::string> &valueOptions,
                                                         const std::set<std::string> &flagOptions = {});

inline constexpr const char *kDefaultSocketPath = "/run/halvo-filter/control.sock";
inline constexpr const char *kDefaultStateDirectory = "/var/lib/halvo-filter";
inline constexpr std::uint16_t kDefaultQueueNum = 4270;

} // namespace halvo::filtersvc
