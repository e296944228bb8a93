#pragma once
// Plays a desktop's notification server: registered on a bus under
// org.freedesktop.Notifications, it keeps each Notify call as the server receives it.

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace halvo::sandbox {

struct Notification {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

class NotificationRecorder final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Notification> received;

Q_SIGNALS:
    void notified(const halvo::sandbox::Notification &notification);

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
};

} // namespace halvo::sandbox
