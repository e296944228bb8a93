#pragma once
// ProcessRunner on QProcess; the program's output goes to ours. A program still running after
// `limit` is killed (exit code -1).

#include "app/filtercontrol/process_runner.h"

#include <chrono>

namespace halvo::filtercontrol {

class QProcessRunner final : public ProcessRunner {
public:
    explicit QProcessRunner(std::chrono::milliseconds limit = std::chrono::minutes(10))
        : _limit(limit)
    {
    }

    // ProcessRunner
    QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) override;

private:
    std::chrono::milliseconds _limit;
};

} // namespace halvo::filtercontrol
