/*
 * Converts between PhoenixMessage and the five-element JSON text carried in each WebSocket frame.
 * encodePhoenix writes absent refs as JSON null. decodePhoenix checks the array shape and field
 * types before reading either ref, so any bad frame becomes a Protocol error instead of a partial
 * message.
 */
#include "phoenix_message.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace halvo::backend {
namespace {

QJsonValue refValue(const std::optional<QString> &ref)
{
    // An absent ref becomes JSON null, which refFrom reads back as an absent ref.
    return ref ? QJsonValue(*ref) : QJsonValue(QJsonValue::Null);
}

Result<std::optional<QString>> refFrom(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::optional<QString>{};
    if (value.isString())
        return std::optional<QString>{value.toString()};
    // A numeric ref is accepted and turned into its decimal text, so 12 becomes "12" and compares
    // equal to refs made as text.
    if (value.isDouble())
        return std::optional<QString>{QString::number(value.toInteger())};
    return fail(ErrorCode::Protocol, "ref is neither text nor null");
}

} // namespace

QByteArray encodePhoenix(const PhoenixMessage &m)
{
    return QJsonDocument(QJsonArray{refValue(m.joinRef), refValue(m.ref), m.topic, m.event, m.payload})
        .toJson(QJsonDocument::Compact);
}

Result<PhoenixMessage> decodePhoenix(const QByteArray &frame)
{
    const QJsonDocument doc = QJsonDocument::fromJson(frame);
    const QJsonArray a = doc.array();
    if (!doc.isArray() || a.size() != 5 || !a.at(2).isString() || !a.at(3).isString() || !a.at(4).isObject())
        return fail(ErrorCode::Protocol, "not a Phoenix 2.0.0 message");
    auto joinRef = refFrom(a.at(0));
    auto ref = refFrom(a.at(1));
    if (!joinRef || !ref)
        return fail(ErrorCode::Protocol, "malformed ref in a Phoenix message");
    return PhoenixMessage{*joinRef, *ref, a.at(2).toString(), a.at(3).toString(), a.at(4).toObject()};
}

} // namespace halvo::backend
