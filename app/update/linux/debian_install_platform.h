#pragma once
// Installing updates on Debian: Halvo counts as installed when it runs as the halvo package's
// /usr/bin/halvo; the package goes in through `pkexec apt-get install` (an argument list, never a
// shell line), so the administrator approves it in the desktop's polkit dialog.

#include "app/filtercontrol/process_runner.h"
#include "app/filtercontrol/url_opener.h"
#include "app/update/update_install_platform.h"

#include <functional>

namespace halvo::update {

class DebianInstallPlatform final : public UpdateInstallPlatform {
public:
    struct Options {
        QString executable; // this process's program
        QString installedExecutable = QStringLiteral("/usr/bin/halvo");
        QString packageFileList = QStringLiteral("/var/lib/dpkg/info/halvo.list");
        QString pkexec;     // empty when pkexec is missing
        QString aptGet = QStringLiteral("/usr/bin/apt-get");

        static Options forThisProcess();
    };

    // `quit` ends this process from the event loop.
    DebianInstallPlatform(Options options, filtercontrol::ProcessRunner &runner, filtercontrol::UrlOpener &opener,
                          std::function<void()> quit);

    // UpdateInstallPlatform
    bool runsFromInstalledPackage() const override;
    QCoro::Task<Result<void>> installPackage(QString path) override;
    bool openUrl(const QUrl &url) override { return _opener.openUrl(url); }
    void relaunch() override;

    // The program and arguments that install `path`.
    QStringList installArguments(const QString &path) const;

private:
    Options _options;
    filtercontrol::ProcessRunner &_runner;
    filtercontrol::UrlOpener &_opener;
    std::function<void()> _quit;
};

} // namespace halvo::update
