#pragma once
// Phoenix channel messages as the realtime socket frames them: protocol 1.0.0 sends one
// JSON object per text frame, 2.0.0 a JSON array [join_ref, ref, topic, event, payload].
// Pure functions.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace halvo::localbackend {

enum class PhoenixVersion { V1, V2 };

struct PhoenixMessage {
    QJsonValue joinRef;   // string or null
    QJsonValue ref;       // string or null
    QString topic;
    QString event;
    QJsonObject payload;
};

// nullopt for an unknown version text; an absent one means 1.0.0.
std::optional<PhoenixVersion> phoenixVersion(const QString &vsn);
std::optional<PhoenixMessage> decodePhoenix(const QString &frame, PhoenixVersion version);
QString encodePhoenix(const PhoenixMessage &message, PhoenixVersion version);

} // namespace halvo::localbackend
