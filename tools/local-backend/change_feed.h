#pragma once
// Row changes of the published tables, as the capture trigger queues them in
// halvo_local.changes and announces them with NOTIFY. Listens on its own connection through a
// QSocketNotifier (libpq asynchronous notifications) and emits each change once, in order.
// Owned by main(); main thread.

#include "db_connection.h"

#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace halvo::localbackend {

struct RowChange {
    QString schema;
    QString table;
    QString type;              // INSERT, UPDATE or DELETE
    QByteArray recordJson;     // the new row; empty for DELETE
    QByteArray oldRecordJson;  // the old row, all columns; empty for INSERT
    QString commitTimestamp;   // 2024-06-01T09:00:00.123Z
};

class ChangeFeed final : public QObject {
    Q_OBJECT
public:
    explicit ChangeFeed(QObject *parent = nullptr);
    ~ChangeFeed() override;

    [[nodiscard]] Result<void> start(const QString &socketDir, const QString &user, const QString &database);

Q_SIGNALS:
    void changed(const halvo::localbackend::RowChange &change);

private:
    void readNotifications();
    bool drainNotifications();
    void deliverPending();

    DbConnection _db;
    std::unique_ptr<QSocketNotifier> _notifier;
};

} // namespace halvo::localbackend
