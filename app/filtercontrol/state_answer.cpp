/*
 * Builds the HTTP response that serves the blocking state. The JSON body
 * {"active":…,"domains":[…]} is written by hand and wrapped in a 200 reply with Content-Length,
 * no-store, any-origin and Connection: close headers.
 */
#include "app/filtercontrol/state_answer.h"

#include <optional>

namespace halvo::filtercontrol {
namespace {

// Encodes one string as a UTF-8 JSON string literal, or returns nullopt when the text holds an
// unpaired surrogate, which UTF-8 cannot represent.
std::optional<QByteArray> jsonString(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return std::nullopt;
            // A valid pair is converted as a unit, so it becomes one four-byte UTF-8 character.
            out += QStringView(text).mid(i, 2).toUtf8();
            ++i;
            continue;
        }
        if (c.isLowSurrogate())
            return std::nullopt;
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'/': out += "\\/"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += QString(c).toUtf8();
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

QByteArray jsonStringArray(const QStringList &strings)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < strings.size(); ++i) {
        const auto item = jsonString(strings.at(i));
        // One bad string empties the whole array: ["a", <unpaired surrogate>] becomes [], not
        // ["a"].
        if (!item)
            return "[]";
        if (i > 0)
            out += ',';
        out += *item;
    }
    out += ']';
    return out;
}

QByteArray stateBody(bool active, const QStringList &domains)
{
    return QByteArray("{\"active\":") + (active ? "true" : "false") + ",\"domains\":"
        + jsonStringArray(domains) + '}';
}

// Content-Length counts the bytes of the already UTF-8 body, so it is correct for non-ASCII
// domains too.
QByteArray stateAnswer(const QByteArray &body)
{
    return QByteArray("HTTP/1.1 200 OK\r\n"
                      "Content-Type: application/json\r\n"
                      "Access-Control-Allow-Origin: *\r\n"
                      "Cache-Control: no-store\r\n"
                      "Content-Length: ")
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace halvo::filtercontrol
