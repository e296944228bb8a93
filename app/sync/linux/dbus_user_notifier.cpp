#include "app/sync/linux/dbus_user_notifier.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace halvo::sync {

DBusUserNotifier::DBusUserNotifier(QDBusConnection bus) : _bus(std::move(bus)) {}

void DBusUserNotifier::notify(const QString &title, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    // app_name, replaces_id (0: a new notification), app_icon, summary, body, actions, hints,
    // expire_timeout (-1: the server's default).
    call << QStringLiteral("Halvo") << 0u << QString() << title << body << QStringList() << hints << -1;
    // Sent without waiting: the reply, or an error for a missing service, is dropped unread.
    _bus.send(call);
}

} // namespace halvo::sync
