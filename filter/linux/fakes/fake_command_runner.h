#pragma once
// A CommandRunner that records each command and answers from a table (default: exit 0).

#include "filter/linux/command_runner.h"

#include <functional>

namespace halvo::filtersvc {

class FakeCommandRunner final : public CommandRunner {
public:
    struct Call {
        std::vector<std::string> argv;
        std::string input;
    };
    std::vector<Call> calls;
    std::function<Result<CommandOutput>(const std::vector<std::string> &)> answer = [](const auto &) {
        return Result<CommandOutput>(CommandOutput{});
    };

    // CommandRunner
    Result<CommandOutput> run(const std::vector<std::string> &argv, const std::string &input) override
    {
        calls.push_back({argv, input});
        return answer(argv);
    }
};

} // namespace halvo::filtersvc
