#include "app/sync/linux/logind_wake_source.h"

namespace halvo::sync {

LogindWakeSource::LogindWakeSource(QDBusConnection bus, QObject *parent) : WakeSource(parent), _bus(std::move(bus))
{
    // Any sender may own the name; the match on the well-known name keeps other peers' signals out.
    _listening = _bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                              this, SLOT(handlePrepareForSleep(bool)));
}

void LogindWakeSource::handlePrepareForSleep(bool goingToSleep)
{
    if (!goingToSleep)
        Q_EMIT woke();
}

} // namespace halvo::sync
