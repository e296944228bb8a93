/*
 * Passes each blocking update from the sync engine to the filter controller unchanged. Only real
 * changes are logged, with long domain lists cut to a count and the first five names.
 */
#include "filter_controller_sink.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBlocking, "pemra.Halvo.HalvoMac.blocking")

namespace halvo::shell {
namespace {

// Imported block lists run to many thousands of names: the log shows the first few.
constexpr qsizetype kLoggedNames = 5;

// For example, seven domains a to g give "7 domains (a, b, c, d, e, …)". Three domains are listed
// without the ellipsis.
QString summary(const QStringList &domains)
{
    QString names = domains.mid(0, kLoggedNames).join(QStringLiteral(", "));
    if (domains.size() > kLoggedNames)
        names += QStringLiteral(", …");
    return QStringLiteral("%1 domains (%2)").arg(domains.size()).arg(names);
}

} // namespace

void FilterControllerSink::update(bool active, const QStringList &domains)
{
    logChange(active, domains);
    _controller.update(active, domains);
}

void FilterControllerSink::switchOff()
{
    // Reuses the last logged list so that only the change of state is compared. The controller is
    // switched off even when nothing gets logged.
    logChange(false, _loggedDomains);
    _controller.switchOff();
}

void FilterControllerSink::logChange(bool active, const QStringList &domains)
{
    // Returns early when the state is unchanged: off again, or on with an equal list. While
    // blocking is off, list changes are neither logged nor stored.
    if (active == _loggedActive && (!active || domains == _loggedDomains))
        return;
    _loggedActive = active;
    _loggedDomains = domains;
    if (active)
        qCInfo(lcBlocking, "blocking on: %s", qUtf8Printable(summary(domains)));
    else
        qCInfo(lcBlocking, "blocking off");
}

} // namespace halvo::shell
