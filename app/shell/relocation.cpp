/*
 * Decides at launch whether the app runs from its install location. If not, it asks the user,
 * copies the bundle to the destination, opens the copy and ends this process. Every system action
 * goes through RelocationPlatform. Each path ends either in Outcome::Continue or in a terminate()
 * call with Outcome::Terminating.
 */
#include "app/shell/relocation.h"

namespace halvo::shell {

Relocation::Outcome Relocation::ensureInApplications()
{
    if (_platform.isDevelopmentRun())
        return Outcome::Continue;
    const RelocationPaths paths = _platform.paths();
    // A plain prefix test: a bundle anywhere under applicationsPrefix counts as installed.
    if (_platform.bundlePath().startsWith(paths.applicationsPrefix)) {
        stripQuarantine(paths.destination);
        return Outcome::Continue;
    }
    const int choice = _platform.showAlert(
        {AlertStyle::Warning, QStringLiteral("Move Halvo to Applications"),
         QStringLiteral("To block sites on your Mac, Halvo must run from your Applications "
                        "folder. Move it there now and Halvo will reopen automatically."),
         {QStringLiteral("Move to Applications"), QStringLiteral("Quit")}});
    // Only the first button moves the app; "Quit" or any other returned index ends it.
    if (choice == 0)
        return moveToApplications();
    _platform.terminate();
    return Outcome::Terminating;
}

Relocation::Outcome Relocation::moveToApplications()
{
    const QString source = _platform.bundlePath();
    const QString destination = _platform.paths().destination;
    // An existing copy at the destination is removed first so the copy lands in an empty place; a
    // failure in either step ends in the failure alert.
    if (_platform.fileExists(destination) && !_platform.removeItem(destination))
        return failMove();
    if (!_platform.copyItem(source, destination))
        return failMove();
    stripQuarantine(destination);
    RelocationPlatform *platform = &_platform;
    // Captures the platform rather than this, so the completion touches no Relocation member; this
    // process ends only after the new instance's start was attempted.
    _platform.openApplication(destination, [platform] { platform->terminate(); });
    return Outcome::Terminating;
}

Relocation::Outcome Relocation::failMove()
{
    _platform.showAlert(
        {AlertStyle::Critical, QStringLiteral("Couldn't move Halvo"),
         QStringLiteral(
             "Please quit Halvo, drag it into Applications yourself, then open it from there."),
         {QStringLiteral("Quit")}});
    _platform.terminate();
    return Outcome::Terminating;
}

void Relocation::stripQuarantine(const QString &path)
{
    const RelocationPaths paths = _platform.paths();
    if (paths.quarantineTool.isEmpty() || !_platform.fileExists(path))
        return;
    // Whether the tool ran or not, launch goes on.
    _platform.runAndWait(paths.quarantineTool, paths.quarantineArguments + QStringList{path});
}

} // namespace halvo::shell
