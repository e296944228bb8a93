#include "notification_recorder.h"

namespace halvo::sandbox {

uint NotificationRecorder::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                  const QString &summary, const QString &body, const QStringList &actions,
                                  const QVariantMap &hints, int timeout)
{
    received.push_back({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
    Q_EMIT notified(received.back());
    // Ids start at 1: 0 means "no notification" to the caller.
    return uint(received.size());
}

} // namespace halvo::sandbox
