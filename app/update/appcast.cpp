/*
 * Reads and writes the RSS update feed. parseAppcast walks the XML stream: it refuses a document
 * type declaration before the root, requires an `rss` root, reads only the first `channel`, and
 * hands each `item` to readItem. readItem gathers fields by namespace and local name, and checked
 * then validates the finished item. The first problem anywhere becomes a Protocol error through
 * malformed and ends the parse, so a feed yields either all its items in document order or none.
 * writeAppcast emits the same element layout with the feed namespace bound to the `halvo` prefix.
 */
#include "app/update/appcast.h"

#include "app/update/ed25519.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace halvo::update {
namespace {

// Held as a QString so it compares directly with namespaceUri() and passes straight to the writer.
const QString kNamespace = QString::fromLatin1(kAppcastNamespace);

Unexpected<Error> malformed(const QString &why)
{
    return fail(ErrorCode::Protocol, ("The update feed is malformed: " + why).toStdString());
}

// Matches by namespace URI, not prefix, so any prefix bound to the feed namespace works; an
// unprefixed `version` does not match.
bool isOurs(const QXmlStreamReader &xml, QLatin1String name)
{
    return xml.namespaceUri() == kNamespace && xml.name() == name;
}

// Requiring an empty namespace keeps a namespaced element such as `halvo:title` from being read as
// the RSS title.
bool isPlain(const QXmlStreamReader &xml, QLatin1String name)
{
    return xml.namespaceUri().isEmpty() && xml.name() == name;
}

// Checks what only the whole item can tell; `where` names the item in messages.
Result<AppcastItem> checked(AppcastItem item, const QString &where, bool hasSignature)
{
    // The checks run in a fixed order, so the message names only the first problem found.
    if (!isValidDisplayVersion(item.version.display))
        return malformed(where + " has no valid version");
    if (!isValidBuildNumber(item.version.build))
        return malformed(where + " has no valid build number");
    // One or more lowercase letters, digits or hyphens, not starting with a hyphen: "amd64" and
    // "all" pass, while "AMD64", "-arm" and an empty value fail.
    static const QRegularExpression architecturePattern(QStringLiteral("^[a-z0-9][a-z0-9-]*$"));
    if (!architecturePattern.match(item.architecture).hasMatch())
        return malformed(where + " names no valid architecture");
    const QString scheme = item.packageUrl.scheme();
    if (!item.packageUrl.isValid() || item.packageUrl.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return malformed(where + " has no http(s) package address");
    // A missing or non-numeric length attribute was already turned into 0, so this also rejects
    // those; negative values fail here too.
    if (item.length <= 0)
        return malformed(where + " has no package length");
    // The flag is separate because it records that a non-empty signature attribute decoded to the
    // right size.
    if (!hasSignature)
        return malformed(where + " has no package signature");
    return item;
}

Result<AppcastItem> readItem(QXmlStreamReader &xml, const QString &where)
{
    AppcastItem item;
    bool hasEnclosure = false;
    bool hasSignature = false;
    // Returns false at the item's end tag, leaving the reader there for the channel loop, and also
    // on a parse error.
    while (xml.readNextStartElement()) {
        // A repeated title, description, version, build or architecture silently replaces the
        // earlier value; only a second enclosure is an error.
        if (isPlain(xml, QLatin1String("title"))) {
            item.title = xml.readElementText().trimmed();
        } else if (isPlain(xml, QLatin1String("description"))) {
            item.releaseNotes = xml.readElementText().trimmed();
        } else if (isOurs(xml, QLatin1String("version"))) {
            item.version.display = xml.readElementText().trimmed();
        } else if (isOurs(xml, QLatin1String("build"))) {
            item.version.build = xml.readElementText().trimmed();
        } else if (isOurs(xml, QLatin1String("architecture"))) {
            item.architecture = xml.readElementText().trimmed();
        } else if (isPlain(xml, QLatin1String("enclosure"))) {
            if (hasEnclosure)
                return malformed(where + " has more than one package");
            hasEnclosure = true;
            const QXmlStreamAttributes attributes = xml.attributes();
            // StrictMode makes an address with invalid characters an invalid QUrl, which checked
            // then rejects.
            item.packageUrl = QUrl(attributes.value(QLatin1String("url")).toString().trimmed(), QUrl::StrictMode);
            bool numeric = false;
            item.length = attributes.value(QLatin1String("length")).toLongLong(&numeric);
            if (!numeric)
                item.length = 0;
            // Looked up by namespace URI, so the attribute counts whatever prefix the feed binds
            // to that namespace.
            const QString signature = attributes.value(kNamespace, QLatin1String("signature")).toString();
            // An absent or empty signature is not reported here; checked reports it once the whole
            // item has been read.
            if (!signature.isEmpty()) {
                auto decoded = decodeSignature(signature);
                if (!decoded)
                    return malformed(where + ": " + QString::fromStdString(decoded.error().detail));
                item.signature = *decoded;
                hasSignature = true;
            }
            // Moves past the enclosure's end tag, skipping any children it has.
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    // A parse error also stops the loop above, so it is reported before a half-read item is
    // validated.
    if (xml.hasError())
        return malformed(xml.errorString());
    return checked(std::move(item), where, hasSignature);
}

} // namespace

Result<std::vector<AppcastItem>> parseAppcast(const QByteArray &document)
{
    QXmlStreamReader xml(document);
    std::vector<AppcastItem> items;
    bool sawChannel = false;
    // An entity-laden DTD has no place in a feed; refusing it keeps expansion out of the way.
    while (!xml.atEnd() && !xml.isStartElement()) {
        xml.readNext();
        if (xml.tokenType() == QXmlStreamReader::DTD)
            return malformed(QStringLiteral("it declares a document type"));
    }
    if (xml.hasError())
        return malformed(xml.errorString());
    if (!isPlain(xml, QLatin1String("rss")))
        return malformed(QStringLiteral("it is not an RSS document"));
    while (xml.readNextStartElement()) {
        // Channels after the first and any other children of `rss` are skipped unchecked.
        if (!isPlain(xml, QLatin1String("channel")) || sawChannel) {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (!isPlain(xml, QLatin1String("item"))) {
                xml.skipCurrentElement();
                continue;
            }
            // The label is one-based: the first item is "item 1", the third "item 3".
            auto item = readItem(xml, QStringLiteral("item %1").arg(items.size() + 1));
            if (!item)
                return Unexpected<Error>{item.error()};
            items.push_back(std::move(*item));
        }
    }
    // Reading to the end catches a document cut short after the channel.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return malformed(xml.errorString());
    // A channel with no items gives an empty list, not an error.
    if (!sawChannel)
        return malformed(QStringLiteral("it has no channel"));
    return items;
}

QByteArray writeAppcast(const QString &channelTitle, const std::vector<AppcastItem> &items)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Declared before the root is opened so the writer places the namespace declaration on `rss`.
    xml.writeNamespace(kNamespace, QStringLiteral("halvo"));
    xml.writeStartElement(QStringLiteral("rss"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    xml.writeStartElement(QStringLiteral("channel"));
    xml.writeTextElement(QStringLiteral("title"), channelTitle);
    for (const AppcastItem &item : items) {
        xml.writeStartElement(QStringLiteral("item"));
        xml.writeTextElement(QStringLiteral("title"), item.title);
        xml.writeTextElement(kNamespace, QStringLiteral("version"), item.version.display);
        xml.writeTextElement(kNamespace, QStringLiteral("build"), item.version.build);
        xml.writeTextElement(kNamespace, QStringLiteral("architecture"), item.architecture);
        xml.writeTextElement(QStringLiteral("description"), item.releaseNotes);
        // The following attributes attach to this empty element, which closes itself; the next
        // writeEndElement closes the item.
        xml.writeEmptyElement(QStringLiteral("enclosure"));
        xml.writeAttribute(QStringLiteral("url"), QString::fromUtf8(item.packageUrl.toEncoded()));
        xml.writeAttribute(QStringLiteral("length"), QString::number(item.length));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("application/vnd.debian.binary-package"));
        // The raw signature bytes go out as base64, the form decodeSignature expects when reading.
        xml.writeAttribute(kNamespace, QStringLiteral("signature"), QString::fromLatin1(item.signature.toBase64()));
        xml.writeEndElement();
    }
    // Closes the still-open `channel` and `rss` elements.
    xml.writeEndDocument();
    return out;
}

} // namespace halvo::update
