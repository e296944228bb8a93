/*
 * Builds the mac_devices row for a user and upserts it through the REST client, dropping whatever
 * the upsert returns.
 */
#include "mac_presence.h"

#include "device_name.h"
#include "app/account/backend/user_id_text.h"

#include "app/account/supabase_manager.h"

namespace halvo::sync::MacPresence {

QJsonObject Row::toJson() const
{
    return QJsonObject{{QStringLiteral("user_id"), user_id},
                       {QStringLiteral("device_name"), device_name},
                       {QStringLiteral("last_seen"), last_seen}};
}

Row makeRow(const QUuid &userId, const QString &deviceName, const QDateTime &now)
{
    QDateTime utc = now.toUTC();
    // Dropping the milliseconds makes ISODate print whole seconds, so 12:00:05.750Z becomes
    // 12:00:05Z.
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return Row{backend::userIdText(userId), deviceName, utc.toString(Qt::ISODate)};
}

QCoro::Task<void> report(backend::RestClient &rest, QUuid userId, QString deviceName)
{
    const Row row = makeRow(userId, deviceName, QDateTime::currentDateTimeUtc());
    (void)co_await rest.upsert(QStringLiteral("mac_devices"), row.toJson());
}

QCoro::Task<void> report(QUuid userId)
{
    // The device name is awaited first, then the shared client's REST interface takes the row.
    const QString name = co_await currentDeviceName();
    co_await report(account::SupabaseManager::shared().client().rest(), userId, name);
}

} // namespace halvo::sync::MacPresence
