/*
 * Implements the updater for builds with no update source. availableVersion stays empty.
 * checkNow() logs and passes a fixed title and text to the notice callback. checkInBackground()
 * only logs.
 */
#include "unconfigured_updater.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUpdates, "pemra.Halvo.HalvoMac.updates")

namespace halvo::shell {

UnconfiguredUpdater::UnconfiguredUpdater(Notice notice, QObject *parent)
    : update::Updater(parent), _notice(std::move(notice))
{
}

const QString &UnconfiguredUpdater::noticeTitle()
{
    // Built once on the first call; the returned reference stays valid for the program's life.
    static const QString title = QStringLiteral("Check for Updates");
    return title;
}

const QString &UnconfiguredUpdater::noticeText()
{
    static const QString text = QStringLiteral("This build of Halvo has no update source configured, so it cannot "
                                               "look for new versions. Updates come through your package manager.");
    return text;
}

void UnconfiguredUpdater::checkNow()
{
    qCInfo(lcUpdates, "update check: no update source is configured");
    // With an empty callback, a check the user started leaves only the log line.
    if (_notice)
        _notice(noticeTitle(), noticeText());
}

void UnconfiguredUpdater::checkInBackground()
{
    qCInfo(lcUpdates, "background update check skipped: no update source is configured");
}

} // namespace halvo::shell
