/*
 * Runs a program with QProcess to its end and reports whether it started and what exit code it
 * gave.
 */
#include "app/filtercontrol/linux/qprocess_runner.h"

#include <QCoroProcess>
#include <QProcess>

#include <memory>

namespace halvo::filtercontrol {

QCoro::Task<ProcessOutcome> QProcessRunner::run(QString program, QStringList arguments)
{
    // Read before the first suspension, so later steps do not touch the runner.
    const auto limit = _limit;
    // An empty program counts as not started, and nothing is launched.
    if (program.isEmpty())
        co_return ProcessOutcome{false, -1};
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    auto starting = qCoro(process.get()).start(program, arguments, QIODevice::ReadOnly);
    if (!co_await starting)
        co_return ProcessOutcome{false, -1};
    auto finishing = qCoro(process.get()).waitForFinished(limit);
    if (!co_await finishing) {
        // On timeout the process is killed and given up to one second to exit; started stays true
        // and the exit code is -1.
        process->kill();
        process->waitForFinished(1000);
        co_return ProcessOutcome{true, -1};
    }
    // A crash also gives -1, the same as a timeout.
    co_return ProcessOutcome{true, process->exitStatus() == QProcess::NormalExit
                                       ? process->exitCode()
                                       : -1};
}

} // namespace halvo::filtercontrol
