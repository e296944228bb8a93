#pragma once
// Runs a system tool (iptables-restore, nft, conntrack) and waits for it. Owned by the rule
// installer; called from one thread at a time. An error carries the tool's exit status and
// stderr; a tool that is not installed fails with ErrorCode::NotFound.

#include "common/result.h"

#include <chrono>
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

// The tools run on the verdict loop's thread: one that hangs (a held xtables lock, a stuck
// netlink socket) must not stall the filter, so it is killed after `timeout` (ErrorCode::Timeout).
class ProcessCommandRunner final : public CommandRunner {
public:
    explicit ProcessCommandRunner(std::chrono::milliseconds timeout = std::chrono::seconds(30)) : _timeout(timeout) {}

    // CommandRunner
    Result<CommandOutput> run(const std::vector<std::string> &argv, const std::string &input) override;

private:
    std::chrono::milliseconds _timeout;
};

} // namespace halvo::filtersvc
