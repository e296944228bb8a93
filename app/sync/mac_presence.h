#pragma once
// Records in "mac_devices" that this computer runs the app for a user. Failures are silent:
// the next sign-in reports again.

#include "app/account/backend/rest_client.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUuid>

namespace halvo::sync::MacPresence {

struct Row {
    QString user_id;
    QString device_name;
    QString last_seen;

    QJsonObject toJson() const;
};

// last_seen in UTC, whole seconds, with the designator Z.
Row makeRow(const QUuid &userId, const QString &deviceName, const QDateTime &now);

// Upserts the row (merge on the table's primary key, row returned and discarded).
QCoro::Task<void> report(backend::RestClient &rest, QUuid userId, QString deviceName);
// The same with the shared client and this computer's name.
QCoro::Task<void> report(QUuid userId);

} // namespace halvo::sync::MacPresence
