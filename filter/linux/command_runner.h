#pragma once
// Runs a system tool (iptables-restore, nft) and waits for it. Owned by the rule installer;
// called from one thread at a time. An error carries the tool's exit status and stderr.

#include "common/result.h"

#include <string>
#include <vector>

namespace halvo::filtersvc {

struct CommandOutput {
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Fails only when the program could not be run; a non-zero exit is a successful run.
    [[nodiscard]] virtual Result<CommandOutput> run(const std::vector<std::string> &argv, const std::string &input) = 0;
};

class ProcessCommandRunner final : public CommandRunner {
public:
    // CommandRunner
    Result<CommandOutput> run(const std::vector<std::string> &argv, const std::string &input) override;
};

} // namespace halvo::filtersvc
