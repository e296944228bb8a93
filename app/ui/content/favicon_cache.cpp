/*
 * Keeps per-host favicon results as files in one directory: "<hash>.ico" holds the icon bytes, and
 * an empty "<hash>.missing" marks a host without an icon. find prefers a fresh, non-empty icon,
 * then a fresh marker (an Entry without bytes), and otherwise returns nullopt so the caller
 * fetches. Freshness is the file's modification time measured against kIconLifetime or
 * kMissingLifetime.
 */
#include "app/ui/content/favicon_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace halvo::ui {

Q_DECLARE_LOGGING_CATEGORY(faviconLog)

namespace {

bool isFresh(const QFileInfo &file, const QDateTime &now, std::chrono::hours lifetime)
{
    const QDateTime written = file.lastModified();
    // An invalid modification time counts as stale, and a future one counts as fresh. For a
    // 24-hour lifetime, 86399 s is fresh and 86400 s is not.
    return written.isValid() && written.secsTo(now) < std::chrono::seconds(lifetime).count();
}

} // namespace

FaviconCache::FaviconCache(QString directory) : _directory(std::move(directory)) {}

QString FaviconCache::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
        + QStringLiteral("/favicons");
}

std::optional<FaviconCache::Entry> FaviconCache::find(const QString &host,
                                                      const QDateTime &now) const
{
    const QFileInfo icon(pathFor(host, ".ico"));
    if (icon.exists() && isFresh(icon, now, kIconLifetime)) {
        QFile file(icon.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            // An unreadable or empty icon file falls through to the missing-marker check.
            if (!bytes.isEmpty())
                return Entry{std::move(bytes)};
        }
    }
    const QFileInfo missing(pathFor(host, ".missing"));
    if (missing.exists() && isFresh(missing, now, kMissingLifetime))
        return Entry{};
    return std::nullopt;
}

void FaviconCache::storeIcon(const QString &host, const QByteArray &bytes)
{
    write(pathFor(host, ".ico"), bytes);
    // Removing the marker keeps a stale "missing" state from outliving a stored icon.
    QFile::remove(pathFor(host, ".missing"));
}

void FaviconCache::storeMissing(const QString &host)
{
    // An existing .ico is left in place; find checks it first, so a fresh icon still wins.
    write(pathFor(host, ".missing"), {});
}

// Hosts are outside input: a hash keeps them out of the path entirely.
QString FaviconCache::pathFor(const QString &host, const char *suffix) const
{
    const QByteArray digest = QCryptographicHash::hash(host.toUtf8(), QCryptographicHash::Sha256);
    // The first 40 hex digits (160 bits) of the SHA-256 name the file, and the same host always
    // maps to the same name.
    return _directory + QLatin1Char('/') + QString::fromLatin1(digest.toHex().left(40))
        + QLatin1String(suffix);
}

void FaviconCache::write(const QString &path, const QByteArray &bytes)
{
    // The directory is created on the first write; if that fails, the write is dropped with a
    // warning.
    if (!QDir().mkpath(_directory)) {
        qCWarning(faviconLog, "cannot create the icon cache %s", qUtf8Printable(_directory));
        return;
    }
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
    // partial file, and any failed step leaves the old file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qCWarning(faviconLog, "cannot write %s: %s", qUtf8Printable(path),
                  qUtf8Printable(file.errorString()));
}

} // namespace halvo::ui
