#pragma once
// Runs a program to its end (the approval prompt). Main thread. `started` is false when the
// program could not be started at all (missing, not executable).

#include <QCoroTask>
#include <QStringList>

namespace halvo::filtercontrol {

struct ProcessOutcome {
    bool started = false;
    int exitCode = -1;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) = 0;
};

} // namespace halvo::filtercontrol
