/*
 * Runs Debian installs through pkexec. runsFromInstalledPackage compares this process's resolved
 * program path with the installed one and asks dpkg's file list whether the package owns it.
 * installPackage runs pkexec with the apt-get argument list through the process runner and turns
 * exit statuses into error codes. relaunch starts a detached shell that waits for this process to
 * end, then calls the quit callback.
 */
#include "app/update/linux/debian_install_platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace halvo::update {
namespace {

// pkexec's own exit statuses (pkexec(1)).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Compares whole trimmed lines, so "/usr/bin/halvo-helper" does not count as "/usr/bin/halvo"; an
// unreadable list means not installed.
bool listsFile(const QString &fileList, const QString &path)
{
    QFile list(fileList);
    if (!list.open(QIODevice::ReadOnly))
        return false;
    while (!list.atEnd())
        if (QString::fromUtf8(list.readLine()).trimmed() == path)
            return true;
    return false;
}

} // namespace

DebianInstallPlatform::Options DebianInstallPlatform::Options::forThisProcess()
{
    Options options;
    options.executable = QCoreApplication::applicationFilePath();
    options.pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    return options;
}

DebianInstallPlatform::DebianInstallPlatform(Options options, filtercontrol::ProcessRunner &runner,
                                             filtercontrol::UrlOpener &opener, std::function<void()> quit)
    : _options(std::move(options)), _runner(runner), _opener(opener), _quit(std::move(quit))
{
}

bool DebianInstallPlatform::runsFromInstalledPackage() const
{
    // canonicalFilePath resolves symlinks and is empty for a missing file; the emptiness test
    // keeps two missing paths from comparing equal.
    const QString running = QFileInfo(_options.executable).canonicalFilePath();
    return !running.isEmpty() && running == QFileInfo(_options.installedExecutable).canonicalFilePath()
           && listsFile(_options.packageFileList, _options.installedExecutable);
}

QStringList DebianInstallPlatform::installArguments(const QString &path) const
{
    // No terminal answers questions under pkexec: keep changed configuration files as they are.
    return {_options.aptGet, QStringLiteral("install"), QStringLiteral("--yes"),
            QStringLiteral("-o"), QStringLiteral("Dpkg::Options::=--force-confdef"),
            QStringLiteral("-o"), QStringLiteral("Dpkg::Options::=--force-confold"), path};
}

QCoro::Task<Result<void>> DebianInstallPlatform::installPackage(QString path)
{
    // forThisProcess leaves this empty when pkexec is not found on the PATH.
    if (_options.pkexec.isEmpty())
        co_return fail(ErrorCode::Unavailable, "pkexec is not installed");
    const auto outcome = co_await _runner.run(_options.pkexec, installArguments(path));
    if (!outcome.started)
        co_return fail(ErrorCode::Unavailable, "pkexec could not be started");
    switch (outcome.exitCode) {
    case 0:
        co_return {};
    case kPkexecDismissed:
        co_return fail(ErrorCode::Cancelled, "the approval dialog was dismissed");
    case kPkexecNotAuthorized:
        co_return fail(ErrorCode::PermissionDenied, "the approval was refused");
    case -1:
        co_return fail(ErrorCode::Io, "apt-get did not finish");
    default:
        co_return fail(ErrorCode::Io, "apt-get ended with status " + std::to_string(outcome.exitCode));
    }
}

void DebianInstallPlatform::relaunch()
{
    // The new instance must not find this one still holding the single-instance socket: a
    // small shell waits for this process to end, then starts the installed program. The script
    // is fixed; the process id and the path travel as its arguments.
    static const QString script = QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"");
    // "halvo-relaunch" becomes $0 of the script, so the process id is $1 and the installed program
    // $2.
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), script, QStringLiteral("halvo-relaunch"),
                             QString::number(::getpid()), _options.installedExecutable});
    // Called at once; the shell keeps polling until this process has exited.
    _quit();
}

} // namespace halvo::update
