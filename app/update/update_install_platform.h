#pragma once
// What installing an update needs from the system. Main thread. On Linux: whether this process
// is the installed Debian package, apt-get behind the administrator's polkit approval, the
// browser, and a relaunch once this process has ended.

#include "common/result.h"

#include <QCoroTask>
#include <QUrl>

namespace halvo::update {

class UpdateInstallPlatform {
public:
    virtual ~UpdateInstallPlatform() = default;

    // Only then is a package installed in place; otherwise the release page opens.
    virtual bool runsFromInstalledPackage() const = 0;
    // Installs a verified package file. Cancelled when the user dismissed the approval,
    // PermissionDenied when it was refused, Io when the installation itself failed.
    virtual QCoro::Task<Result<void>> installPackage(QString path) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
    // Starts the installed app once this process has ended, and ends this process.
    virtual void relaunch() = 0;
};

} // namespace halvo::update
