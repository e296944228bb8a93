// Runs one user check of the updater against a feed and, with --install, installs what it found
// through a recording installer. Prints "found VERSION", "none" or "failed: SENTENCE", then
// "installed SHA256" of the bytes the installer was handed.
// With --apt PKEXEC the real Debian installer runs instead, with PKEXEC standing in for pkexec
// (root tests pass a program that runs its arguments), and prints "installed" when it succeeded.
//
// usage: update_check_probe FEED_URL PUBLIC_KEY VERSION BUILD ARCH [--install [--apt PKEXEC]]
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/filtercontrol/linux/qprocess_runner.h"
#include "app/update/app_updater.h"
#include "app/update/fakes/fake_update_install_platform.h"
#include "app/update/linux/debian_install_platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

using namespace halvo::update;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    auto key = Ed25519PublicKey::fromBase64(args[2]);
    if (!key)
        return 2;
    QTemporaryDir downloads;
    FakeUpdateInstallPlatform fake;
    halvo::filtercontrol::QProcessRunner runner;
    halvo::filtercontrol::FakeUrlOpener opener;
    // The real installer counts this probe as the installed package: it is the program the
    // package file list names.
    const QString fileList = downloads.filePath(QStringLiteral("halvo.list"));
    DebianInstallPlatform::Options apt;
    apt.executable = apt.installedExecutable = app.applicationFilePath();
    apt.packageFileList = fileList;
    apt.pkexec = args.value(args.indexOf(QStringLiteral("--apt")) + 1);
    QFile list(fileList);
    if (!list.open(QIODevice::WriteOnly) || list.write(apt.installedExecutable.toUtf8() + '\n') <= 0)
        return 2;
    list.close();
    DebianInstallPlatform debian(apt, runner, opener, [] {});
    const bool realInstall = args.contains(QStringLiteral("--apt"));
    UpdateInstallPlatform &platform = realInstall ? static_cast<UpdateInstallPlatform &>(debian) : fake;
    AppUpdater::Options options;
    options.feed = FeedSource{QUrl(args[1]), *key};
    options.running = {args[3], args[4]};
    options.architecture = args[5];
    options.download.allowLoopbackHttp = true;
    options.downloadParent = downloads.path();
    AppUpdater updater(options, platform);

    QSignalSpy checked(&updater, &AppUpdater::checkFinished);
    updater.checkNow();
    if (updater.isChecking() && !checked.wait(60'000))
        return 3;
    const UpdateWindowModel &window = updater.window();
    if (window.status() == UpdateWindowModel::Status::Failed)
        std::printf("failed: %s\n", qUtf8Printable(window.errorText()));
    else if (updater.availableVersion().isEmpty())
        std::printf("none\n");
    else
        std::printf("found %s\n", qUtf8Printable(updater.availableVersion()));

    if (args.contains(QStringLiteral("--install")) && window.status() == UpdateWindowModel::Status::Available) {
        QSignalSpy installed(&updater, &AppUpdater::installFinished);
        updater.window().install();
        if (window.isBusyInstalling() && !installed.wait(60'000))
            return 3;
        if (window.status() == UpdateWindowModel::Status::Failed)
            std::printf("failed: %s\n", qUtf8Printable(window.errorText()));
        if (realInstall && window.status() == UpdateWindowModel::Status::Installed)
            std::printf("installed\n");
        for (const auto &installation : fake.installations)
            std::printf("installed %s\n", QCryptographicHash::hash(installation.bytes, QCryptographicHash::Sha256).toHex().constData());
    }
    return 0;
}
