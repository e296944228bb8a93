/*
 * Converts between Phoenix text frames and PhoenixMessage for both protocol versions.
 * decodePhoenix reads either the array form or the object form. It then applies one shared check:
 * refs must be strings or null, and the payload an object, null or absent. Anything else gives
 * nullopt. encodePhoenix writes the same five fields back as compact JSON.
 */
#include "phoenix_codec.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace halvo::localbackend {

namespace {

// Undefined counts as a ref, so an absent join_ref or ref in a 1.0.0 object is accepted and later
// stored as null.
bool isRef(const QJsonValue &v) { return v.isNull() || v.isUndefined() || v.isString(); }
QJsonValue normalised(const QJsonValue &v) { return v.isUndefined() ? QJsonValue() : v; }

} // namespace

std::optional<PhoenixVersion> phoenixVersion(const QString &vsn)
{
    // An empty vsn, as when the query has none, means 1.0.0.
    if (vsn.isEmpty() || vsn == QStringLiteral("1.0.0"))
        return PhoenixVersion::V1;
    if (vsn == QStringLiteral("2.0.0"))
        return PhoenixVersion::V2;
    return std::nullopt;
}

std::optional<PhoenixMessage> decodePhoenix(const QString &frame, PhoenixVersion version)
{
    const QJsonDocument doc = QJsonDocument::fromJson(frame.toUtf8());
    PhoenixMessage m;
    QJsonValue payload;
    if (version == PhoenixVersion::V2) {
        // Needs exactly five elements, e.g. [null,"3","phoenix","heartbeat",{}]. A numeric ref
        // there still fails the isRef check below.
        if (!doc.isArray() || doc.array().size() != 5)
            return std::nullopt;
        const QJsonArray a = doc.array();
        m.joinRef = a[0];
        m.ref = a[1];
        if (!a[2].isString() || !a[3].isString())
            return std::nullopt;
        m.topic = a[2].toString();
        m.event = a[3].toString();
        payload = a[4];
    } else {
        if (!doc.isObject())
            return std::nullopt;
        const QJsonObject o = doc.object();
        m.joinRef = normalised(o.value(QStringLiteral("join_ref")));
        m.ref = normalised(o.value(QStringLiteral("ref")));
        if (!o.value(QStringLiteral("topic")).isString() || !o.value(QStringLiteral("event")).isString())
            return std::nullopt;
        m.topic = o.value(QStringLiteral("topic")).toString();
        m.event = o.value(QStringLiteral("event")).toString();
        payload = o.value(QStringLiteral("payload"));
    }
    if (!isRef(m.joinRef) || !isRef(m.ref) || !(payload.isObject() || payload.isUndefined() || payload.isNull()))
        return std::nullopt;
    m.joinRef = normalised(m.joinRef);
    m.ref = normalised(m.ref);
    // A null or absent payload becomes an empty object.
    m.payload = payload.toObject();
    return m;
}

QString encodePhoenix(const PhoenixMessage &m, PhoenixVersion version)
{
    QJsonDocument doc;
    if (version == PhoenixVersion::V2) {
        doc = QJsonDocument(QJsonArray{m.joinRef, m.ref, m.topic, m.event, m.payload});
    } else {
        doc = QJsonDocument(QJsonObject{{QStringLiteral("join_ref"), m.joinRef},
                                        {QStringLiteral("ref"), m.ref},
                                        {QStringLiteral("topic"), m.topic},
                                        {QStringLiteral("event"), m.event},
                                        {QStringLiteral("payload"), m.payload}});
    }
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

} // namespace halvo::localbackend
