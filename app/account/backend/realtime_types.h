#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <vector>

namespace halvo::backend {

// One postgres_changes binding of a channel: event "*", "INSERT", "UPDATE" or "DELETE".
struct PostgresChangeBinding {
    QString event = QStringLiteral("*");
    QString schema = QStringLiteral("public");
    QString table;
    QString filter; // e.g. "user_id=eq.<id>"; empty for none
};

struct PostgresChange {
    QString schema;
    QString table;
    QString type; // INSERT, UPDATE or DELETE
    QString commitTimestamp;
    QJsonObject record;
    QJsonObject oldRecord;
    QJsonArray errors;
};

struct RealtimeOptions {
    std::chrono::milliseconds heartbeatInterval{std::chrono::seconds(25)};
    // Reconnect delays after a lost socket; the last one repeats. Reset by a successful open.
    std::vector<std::chrono::milliseconds> reconnectDelays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                           std::chrono::seconds(5), std::chrono::seconds(10)};
    std::chrono::milliseconds joinTimeout{std::chrono::seconds(10)};
};

} // namespace halvo::backend
