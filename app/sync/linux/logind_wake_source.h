#pragma once
// Wakes from logind: PrepareForSleep(false) of org.freedesktop.login1.Manager on the system bus
// is sent after the machine has resumed. Main thread; without a system bus it never fires.

#include "app/sync/wake_source.h"

#include <QDBusConnection>

namespace halvo::sync {

class LogindWakeSource final : public WakeSource {
    Q_OBJECT
public:
    explicit LogindWakeSource(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    bool isListening() const { return _listening; }

private Q_SLOTS:
    void handlePrepareForSleep(bool goingToSleep);

private:
    QDBusConnection _bus;
    bool _listening = false;
};

} // namespace halvo::sync
