#pragma once
// Notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus, freedesktop.org Desktop Notifications 1.2). Main thread.

#include "app/sync/user_notifier.h"

#include <QDBusConnection>

namespace halvo::sync {

class DBusUserNotifier final : public UserNotifier {
public:
    explicit DBusUserNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

    // UserNotifier
    void notify(const QString &title, const QString &body) override;

private:
    QDBusConnection _bus;
};

} // namespace halvo::sync
