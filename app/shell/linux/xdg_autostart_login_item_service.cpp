/*
 * Manages one XDG autostart desktop entry for the application. The entry's path is the autostart
 * directory plus "<appId>.desktop". status() parses that file, registerItem() writes it atomically
 * and unregisterItem() deletes it. All three go through entryPath(), so the Options given at
 * construction fix the single file they share. desktopExecValue() turns the executable path into
 * the entry's Exec value.
 */
#include "app/shell/linux/xdg_autostart_login_item_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace halvo::shell {

XdgAutostartLoginItemService::Options
XdgAutostartLoginItemService::Options::forThisApplication(const QString &appId)
{
    // For an AppImage the running binary lives inside the image's mount, so the entry must start
    // the AppImage file itself, named by $APPIMAGE; otherwise it starts the application's own file
    // path.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    return {appId,
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                + QStringLiteral("/autostart"),
            appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage};
}

QString XdgAutostartLoginItemService::entryPath() const
{
    return _options.autostartDirectory + QLatin1Char('/') + _options.appId
        + QStringLiteral(".desktop");
}

LoginItemStatus XdgAutostartLoginItemService::status() const
{
    QFile entry(entryPath());
    // A missing or unreadable entry means nothing starts at login.
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return LoginItemStatus::NotRegistered;
    bool inMainGroup = false;
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Only keys inside the [Desktop Entry] group count; any other group header turns
            // matching off until that group appears again.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || !line.contains(QLatin1Char('=')))
            continue;
        // Splits on the first '=', so "Hidden = true" gives key "Hidden" and value "true"; the
        // comparisons are exact, so "Hidden=True" is not treated as disabled.
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        // Both switches the desktops honour: the standard one and GNOME's own.
        if ((key == QLatin1String("Hidden") && value == QLatin1String("true"))
            || (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false")))
            return LoginItemStatus::NotRegistered;
    }
    // An entry with neither switch set counts as enabled, even one with no [Desktop Entry] group
    // at all.
    return LoginItemStatus::Enabled;
}

Result<void> XdgAutostartLoginItemService::registerItem()
{
    if (!QDir().mkpath(_options.autostartDirectory))
        return fail(ErrorCode::Io, QStringLiteral("Could not create the folder %1.")
                                       .arg(_options.autostartDirectory)
                                       .toStdString());
    // QSaveFile writes to a temporary file and replaces the entry only on commit(), so a failed
    // write leaves any previous entry as it was.
    QSaveFile entry(entryPath());
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(ErrorCode::Io, QStringLiteral("Could not write %1: %2.")
                                       .arg(entryPath(), entry.errorString())
                                       .toStdString());
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Halvo\n"
                                        "Comment=Blocks distracting sites during focus sessions\n"
                                        "Exec=%1\n"
                                        "Icon=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(desktopExecValue(_options.executable), _options.appId);
    entry.write(text.toUtf8());
    if (!entry.commit())
        return fail(ErrorCode::Io, QStringLiteral("Could not write %1: %2.")
                                       .arg(entryPath(), entry.errorString())
                                       .toStdString());
    return {};
}

Result<void> XdgAutostartLoginItemService::unregisterItem()
{
    QFile entry(entryPath());
    // A missing entry is already the goal, so unregistering twice succeeds.
    if (entry.exists() && !entry.remove())
        return fail(ErrorCode::Io, QStringLiteral("Could not remove %1: %2.")
                                       .arg(entryPath(), entry.errorString())
                                       .toStdString());
    return {};
}

QString desktopExecValue(const QString &program)
{
    // Inside the quotes, ", `, $ and \ are escaped with a backslash; the value is then a
    // string, whose own escape doubles every backslash.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Doubling runs after the first pass so the escape backslashes added there are doubled too:
    // /opt/x$y becomes /opt/x\$y, then /opt/x\\$y, returned inside double quotes.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    // A lone % would start a field code such as %f; "50%" becomes "50%%".
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace halvo::shell
