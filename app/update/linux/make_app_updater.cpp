/*
 * Builds the Linux AppUpdater. The process runner, URL opener and Debian platform are
 * function-local statics that are never deleted, so the platform reference handed to each updater
 * stays valid for the whole run. Settings come from the info dictionary, falling back to
 * build-time values when it cannot be loaded, and a settings problem is only logged.
 */
#include "app/update/linux/make_app_updater.h"

#include "app/filtercontrol/linux/desktop_url_opener.h"
#include "app/filtercontrol/linux/qprocess_runner.h"
#include "app/update/app_updater.h"
#include "app/update/linux/debian_install_platform.h"
#include "app/update/update_settings.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace halvo::update {
namespace {

Q_LOGGING_CATEGORY(lcUpdaterSetup, "pemra.Halvo.HalvoMac.updater")

account::InfoDictionary infoOrBuildValues()
{
    // A load failure is logged and the build-time values are used, so an updater is still made.
    auto info = account::InfoDictionary::load();
    if (info)
        return *info;
    qCWarning(lcUpdaterSetup, "%s", info.error().detail.c_str());
    return account::InfoDictionary(account::InfoDictionary::buildTimeValues());
}

} // namespace

std::unique_ptr<AppUpdater> makeAppUpdater()
{
    // apt-get may fetch dependencies first; give it time before calling it stuck.
    static auto *runner = new filtercontrol::QProcessRunner(std::chrono::minutes(30));
    static auto *opener = new filtercontrol::DesktopUrlOpener;
    static auto *platform = new DebianInstallPlatform(DebianInstallPlatform::Options::forThisProcess(), *runner,
                                                      *opener, [] {
                                                          // Queued so quit runs from the event loop after
                                                          // relaunch has returned, not inside it.
                                                          QMetaObject::invokeMethod(qApp, &QCoreApplication::quit,
                                                                                    Qt::QueuedConnection);
                                                      });
    const account::InfoDictionary info = infoOrBuildValues();
    const UpdateSettings settings = updateSettingsFrom(info);
    // The updater is built anyway, with whatever values the settings hold.
    if (!settings.problem.isEmpty())
        qCWarning(lcUpdaterSetup, "%s", qUtf8Printable(settings.problem));
    AppUpdater::Options options;
    options.feed = settings.feed;
    options.releasePage = settings.releasePage;
    options.running = runningVersionFrom(info);
    // Fixed when the program is built, not detected at run time.
    options.architecture = QStringLiteral(HALVO_PACKAGE_ARCHITECTURE);
    options.download.allowLoopbackHttp = settings.allowLoopbackHttp;
    return std::make_unique<AppUpdater>(std::move(options), *platform);
}

} // namespace halvo::update
