#pragma once
// The app's updater: reads the signed feed at launch and every day after, publishes the display
// version of a newer release, and on the user's request checks with its own window and installs
// the release. One per process (the composition root owns it); main thread.
//
// Requests while a check runs join it rather than start another, so one outcome lands. A failed
// check leaves `availableVersion` as it was. Without a feed a background check does nothing and
// a user check says so.

#include "app/update/appcast.h"
#include "app/update/ed25519.h"
#include "app/update/http_downloader.h"
#include "app/update/update_failure_message.h"
#include "app/update/update_install_platform.h"
#include "app/update/update_window_model.h"
#include "app/update/updater.h"

#include <QTimer>

#include <chrono>
#include <optional>

namespace halvo::update {

struct FeedSource {
    QUrl url;
    Ed25519PublicKey key;
};

class AppUpdater final : public Updater {
    Q_OBJECT
public:
    struct Options {
        std::optional<FeedSource> feed; // absent: no update source configured
        QUrl releasePage;               // opened instead of installing outside the package
        ReleaseVersion running;
        QString architecture;           // dpkg's name of this build's architecture
        DownloadPolicy download;
        std::chrono::milliseconds backgroundInterval = std::chrono::hours(24);
        QString downloadParent;         // where private download directories go (default: temp)
    };

    AppUpdater(Options options, UpdateInstallPlatform &platform, QObject *parent = nullptr);
    ~AppUpdater() override;

    // Updater
    QString availableVersion() const override { return _availableVersion; }
    void checkNow() override;
    void checkInBackground() override;

    UpdateWindowModel &window() { return _window; }
    bool isChecking() const { return _checking; }

Q_SIGNALS:
    void checkFinished();
    void installFinished();

private:
    void startCheck();
    void finishCheck(Result<std::vector<AppcastItem>> items);
    void setAvailableVersion(const QString &version);
    void install();
    QCoro::Task<void> downloadAndInstall(AppcastItem item);
    void failInstall(UpdateStage stage, const Error &error);

    Options _options;
    UpdateInstallPlatform &_platform;
    HttpDownloader _http;
    UpdateWindowModel _window;
    QTimer _schedule;
    QString _availableVersion;
    std::optional<AppcastItem> _shownOffer; // what Install installs
    bool _checking = false;
    bool _userWaiting = false;
    bool _closing = false;
};

} // namespace halvo::update
