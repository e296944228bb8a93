/*
 * Runs feed checks and installs for the update window. A check starts from the user or the
 * single-shot schedule and ends in finishCheck, which publishes the available version and arms the
 * schedule again. An install downloads the offer last shown to the user into a temporary directory
 * and hands it to the platform. _checking joins overlapping requests, _userWaiting decides whether
 * the window shows a check's outcome, and _closing stops coroutine continuations once destruction
 * begins.
 */
#include "app/update/app_updater.h"

#include "app/update/feed_reader.h"
#include "app/update/package_download.h"
#include "app/update/update_offer.h"

#include <QCoroTask>
#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QTemporaryDir>

namespace halvo::update {
namespace {

Q_LOGGING_CATEGORY(lcUpdater, "pemra.Halvo.HalvoMac.updater")

} // namespace

AppUpdater::AppUpdater(Options options, UpdateInstallPlatform &platform, QObject *parent)
    : Updater(parent),
      _options(std::move(options)),
      _platform(platform),
      _http(_options.download),
      _window(_options.running.display, platform.runsFromInstalledPackage())
{
    // An empty download parent falls back to the system temp directory, so download directories
    // always get a base path.
    if (_options.downloadParent.isEmpty())
        _options.downloadParent = QDir::tempPath();
    _schedule.setSingleShot(true);
    // A very coarse timer is enough for a daily check; being single-shot, it is armed again after
    // each finished check.
    _schedule.setTimerType(Qt::VeryCoarseTimer);
    connect(&_schedule, &QTimer::timeout, this, &AppUpdater::checkInBackground);
    connect(&_window, &UpdateWindowModel::installRequested, this, &AppUpdater::install);
    connect(&_window, &UpdateWindowModel::relaunchRequested, this, [this] { _platform.relaunch(); });
}

AppUpdater::~AppUpdater()
{
    // Transfers in flight end here, while every member still exists; what they resume into
    // sees _closing and stops.
    _closing = true;
    _http.abortAll();
}

void AppUpdater::checkNow()
{
    // The window is asked to appear first, so even a request that is ignored, such as one during
    // an install, brings it forward.
    Q_EMIT _window.presentRequested();
    if (_window.isBusyInstalling() || _window.status() == UpdateWindowModel::Status::Installed)
        return;
    if (!_options.feed) {
        qCInfo(lcUpdater, "update check: no update source is configured");
        _window.showFailure(kNoUpdateSourceMessage);
        return;
    }
    _window.showChecking();
    // Set even when a check is already running, so a background check in flight shows its outcome
    // in the window.
    _userWaiting = true;
    if (!_checking)
        startCheck();
}

void AppUpdater::checkInBackground()
{
    if (!_options.feed || _checking || _window.isBusyInstalling())
        return;
    startCheck();
}

void AppUpdater::startCheck()
{
    _checking = true;
    _schedule.stop();
    qCDebug(lcUpdater, "checking %s", qUtf8Printable(_options.feed->url.toDisplayString()));
    QCoro::connect(readSignedFeed(_http, _options.feed->url, _options.feed->key), this,
                   [this](Result<std::vector<AppcastItem>> items) { finishCheck(std::move(items)); });
}

void AppUpdater::finishCheck(Result<std::vector<AppcastItem>> items)
{
    _checking = false;
    // Once destruction has begun, nothing is shown, scheduled or emitted.
    if (_closing)
        return;
    // Read and cleared in one step, so the next check runs without a waiting user unless checkNow
    // sets the flag again.
    const bool userWaiting = std::exchange(_userWaiting, false);
    if (!items) {
        qCWarning(lcUpdater, "update check failed: %s", items.error().detail.c_str());
        if (userWaiting)
            _window.showFailure(updateFailureMessage(UpdateStage::Check, items.error()));
    } else {
        const auto offer = newestOffer(*items, _options.running, _options.architecture);
        // Logged only when the version differs from the one already published, so repeated daily
        // checks add no log line.
        if (offer && offer->version.display != _availableVersion)
            qCInfo(lcUpdater, "update found: %s (build %s)", qUtf8Printable(offer->version.display),
                   qUtf8Printable(offer->version.build));
        // A background check updates only the published version; _shownOffer changes only when the
        // user is waiting, so Install keeps the offer the window is showing.
        setAvailableVersion(offer ? offer->version.display : QString());
        if (userWaiting) {
            _shownOffer = offer;
            if (offer)
                _window.showAvailable(offer->version.display, offer->releaseNotes);
            else
                _window.showUpToDate();
        }
    }
    _schedule.start(_options.backgroundInterval);
    Q_EMIT checkFinished();
}

void AppUpdater::setAvailableVersion(const QString &version)
{
    if (version == _availableVersion)
        return;
    _availableVersion = version;
    Q_EMIT availableVersionChanged();
}

void AppUpdater::install()
{
    // Acts only on an offer the window currently shows as available; once the download starts the
    // status changes, so a second press is ignored.
    if (!_shownOffer || _window.status() != UpdateWindowModel::Status::Available)
        return;
    // Outside the installed package the release page is opened instead, and a missing page, or one
    // that cannot be opened, is reported in the window.
    if (!_platform.runsFromInstalledPackage()) {
        if (!_options.releasePage.isValid() || _options.releasePage.isEmpty())
            _window.showFailure(QStringLiteral("This build of Halvo has no release page to open."));
        else if (!_platform.openUrl(_options.releasePage))
            _window.showFailure(QStringLiteral("The release page couldn't be opened in your browser."));
        return;
    }
    _window.showDownloading(0);
    QCoro::connect(downloadAndInstall(*_shownOffer), this, [this] { Q_EMIT installFinished(); });
}

QCoro::Task<void> AppUpdater::downloadAndInstall(AppcastItem item)
{
    QPointer self(this);
    // Removed with everything in it when this task ends, whatever the outcome.
    auto directory = std::make_unique<QTemporaryDir>(QDir(_options.downloadParent).filePath(QStringLiteral("halvo-update-XXXXXX")));
    if (!directory->isValid()) {
        failInstall(UpdateStage::Download, Error{ErrorCode::Io, "cannot create a download directory: "
                                                                     + directory->errorString().toStdString()});
        co_return;
    }
    // A named callback: GCC 12 destroys a temporary converted inside a co_await expression twice.
    const std::function<void(double)> onProgress = [self](double progress) {
        if (self && !self->_closing)
            self->_window.showDownloading(progress);
    };
    auto path = co_await downloadVerifiedPackage(_http, item, _options.feed->key, directory->path(), onProgress);
    // self is tested first, so _closing, a member, is read only while the object still exists.
    if (!self || _closing)
        co_return;
    if (!path) {
        failInstall(UpdateStage::Download, path.error());
        co_return;
    }
    _window.showInstalling();
    qCInfo(lcUpdater, "installing %s", qUtf8Printable(*path));
    auto installed = co_await _platform.installPackage(*path);
    if (!self || _closing)
        co_return;
    if (!installed) {
        failInstall(UpdateStage::Install, installed.error());
        co_return;
    }
    qCInfo(lcUpdater, "installed %s", qUtf8Printable(item.version.display));
    // The release is on disk now: it is no longer an update to offer.
    setAvailableVersion(QString());
    _shownOffer.reset();
    _window.showInstalled();
}

void AppUpdater::failInstall(UpdateStage stage, const Error &error)
{
    qCWarning(lcUpdater, "update not installed: %s", error.detail.c_str());
    _window.showFailure(updateFailureMessage(stage, error));
}

} // namespace halvo::update
