#pragma once
// Phoenix channel messages in the 2.0.0 serializer: one JSON array
// [join_ref, ref, topic, event, payload] per text frame; null refs on server pushes.

#include "common/result.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace halvo::backend {

struct PhoenixMessage {
    std::optional<QString> joinRef;
    std::optional<QString> ref;
    QString topic;
    QString event;
    QJsonObject payload;
};

QByteArray encodePhoenix(const PhoenixMessage &message);
Result<PhoenixMessage> decodePhoenix(const QByteArray &frame);

} // namespace halvo::backend
