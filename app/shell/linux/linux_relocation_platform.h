#pragma once
// Relocation on Linux: the build's install prefix plays the Applications folder and
// <bindir>/halvo the installed copy. A run from the build tree is a development run. Linux
// downloads carry no quarantine mark, so there is no quarantine tool. Alerts are QMessageBox
// (needs a QApplication).

#include "app/shell/relocation_platform.h"

namespace halvo::shell {

class LinuxRelocationPlatform final : public RelocationPlatform {
public:
    struct Options {
        QString installPrefix;
        QString installedExecutable;
        QString buildDirectory;
        QString executable; // the running program ($APPIMAGE for an AppImage)

        static Options forThisBuild();
    };

    explicit LinuxRelocationPlatform(Options options) : _options(std::move(options)) {}

    // RelocationPlatform
    RelocationPaths paths() const override;
    bool isDevelopmentRun() const override;
    QString bundlePath() const override { return _options.executable; }
    bool fileExists(const QString &path) const override;
    Result<void> removeItem(const QString &path) override;
    Result<void> copyItem(const QString &from, const QString &to) override;
    bool runAndWait(const QString &program, const QStringList &arguments) override;
    int showAlert(const Alert &alert) override;
    void openApplication(const QString &path, std::function<void()> completion) override;
    void terminate() override;

private:
    Options _options;
};

} // namespace halvo::shell
