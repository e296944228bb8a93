#include "app/ui/content/site_text.h"

#include "app/ui/content/blank_text.h"
#include "app/ui/content/favicon_service.h"

#include <QTextBoundaryFinder>

namespace halvo::ui {
namespace {

QString capitalisedFirst(const QString &text)
{
    if (text.isEmpty())
        return text;
    // The first user-perceived character, so a combining accent stays with its letter.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = finder.toNextBoundary();
    if (end <= 0)
        end = text.size();
    return text.left(end).toUpper() + text.mid(end);
}

// A label typed or stored in its ASCII form ("xn--…") reads as the name the user knows. The
// whitelist guards links against look-alike names; this is only a label of the user's own list.
QString displayLabel(const QString &label)
{
    if (!label.startsWith(QLatin1String("xn--")))
        return label;
    const QString decoded = QUrl::fromAce(label.toLatin1(), QUrl::IgnoreIDNWhitelist);
    return decoded.isEmpty() ? label : decoded;
}

} // namespace

QString siteHost(const QString &entry)
{
    QString host = trimmedOfBlanks(entry.toLower());
    const qsizetype scheme = host.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        host = host.mid(scheme + 3);
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        host = host.left(slash);
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    return host;
}

QString siteLabel(const QString &entry)
{
    const QString host = siteHost(entry);
    const QStringList labels = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QString label = labels.size() >= 2 ? labels.at(labels.size() - 2) : host;
    return capitalisedFirst(displayLabel(label));
}

std::optional<QString> faviconHost(const QString &entry)
{
    const QString host = siteHost(entry);
    if (host.isEmpty())
        return std::nullopt;
    // toAce refuses what cannot be a host name (spaces, control characters, empty labels …).
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(ace);
}

std::optional<QUrl> faviconAddress(const QUrl &prefix, const QString &entry)
{
    const auto host = faviconHost(entry);
    return host ? faviconAddressForHost(prefix, *host) : std::nullopt;
}

} // namespace halvo::ui
