/*
 * Carries out relocation on Linux. Files are copied and removed with Qt's file classes, alerts are
 * modal message boxes, a relaunch is a detached process, and quitting goes through a queued call.
 * Paths come from build-time constants for the install prefix, the installed executable and the
 * build directory. The running executable is the image named by APPIMAGE when that is set.
 */
#include "app/shell/linux/linux_relocation_platform.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

namespace halvo::shell {
namespace {

// For example, "/opt/x" becomes "/opt/x/", so a prefix test cannot match a sibling such as
// "/opt/xy".
QString withSlash(QString path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Files are copied with QFile::copy, which does not overwrite an existing target. Directories are
// made with mkpath and filled entry by entry, hidden ones included. The first failure is returned
// at once, leaving a partial copy behind.
Result<void> copyRecursively(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (!info.isDir()) {
        QFile source(from);
        if (!source.copy(to))
            return fail(ErrorCode::Io, QStringLiteral("Could not copy %1 to %2: %3")
                                           .arg(from, to, source.errorString())
                                           .toStdString());
        return {};
    }
    if (!QDir().mkpath(to))
        return fail(ErrorCode::Io, QStringLiteral("Could not create %1").arg(to).toStdString());
    const QDir dir(from);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (auto copied = copyRecursively(dir.filePath(name), to + QLatin1Char('/') + name);
            !copied)
            return copied;
    }
    return {};
}

} // namespace

LinuxRelocationPlatform::Options LinuxRelocationPlatform::Options::forThisBuild()
{
    // Inside an AppImage, the runtime sets APPIMAGE to the image file, whereas applicationFilePath
    // would point into the mounted image.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    return {QStringLiteral(HALVO_INSTALL_PREFIX), QStringLiteral(HALVO_INSTALLED_EXECUTABLE),
            QStringLiteral(HALVO_BUILD_DIRECTORY),
            appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage};
}

RelocationPaths LinuxRelocationPlatform::paths() const
{
    // The last two fields are left empty for this platform.
    return {withSlash(_options.installPrefix), _options.installedExecutable, {}, {}};
}

bool LinuxRelocationPlatform::isDevelopmentRun() const
{
    // A development run is one whose executable lies under the build directory; the added slash
    // keeps sibling directories with the same prefix out.
    return _options.executable.startsWith(withSlash(_options.buildDirectory));
}

bool LinuxRelocationPlatform::fileExists(const QString &path) const
{
    // QFileInfo::exists follows symlinks, so a dangling link reports false; isSymLink counts it as
    // present.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

Result<void> LinuxRelocationPlatform::removeItem(const QString &path)
{
    const QFileInfo info(path);
    // Real directories are removed recursively, while a symlink to a directory is removed as the
    // link alone.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively()
                                                           : QFile::remove(path);
    if (!removed)
        return fail(ErrorCode::Io, QStringLiteral("Could not remove %1").arg(path).toStdString());
    return {};
}

Result<void> LinuxRelocationPlatform::copyItem(const QString &from, const QString &to)
{
    return copyRecursively(from, to);
}

bool LinuxRelocationPlatform::runAndWait(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return false;
    // Waits up to 60 seconds. Only a successful start is reported; the exit status and a timeout
    // are not checked.
    process.waitForFinished(60'000);
    return true;
}

int LinuxRelocationPlatform::showAlert(const Alert &alert)
{
    QMessageBox box(alert.style == AlertStyle::Critical ? QMessageBox::Critical
                                                        : QMessageBox::Warning,
                    QString(), alert.message);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton *> buttons;
    for (const QString &title : alert.buttons)
        buttons.append(box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole
                                                              : QMessageBox::RejectRole));
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    box.exec();
    // Returns the clicked button's position in alert.buttons, or -1 when it is none of them.
    return int(buttons.indexOf(box.clickedButton()));
}

void LinuxRelocationPlatform::openApplication(const QString &path,
                                              std::function<void()> completion)
{
    QProcess::startDetached(path, {});
    // The completion is queued on the event loop and does not wait for the started process.
    QTimer::singleShot(0, qApp, std::move(completion));
}

void LinuxRelocationPlatform::terminate()
{
    // Queued, so the quit happens after the caller returns to the event loop.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace halvo::shell
