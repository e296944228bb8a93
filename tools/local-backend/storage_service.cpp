/*
 * Serves files of public storage buckets from disk. publicObject splits the path after the fixed
 * prefix into a bucket and an object path and checks the object path with safeObjectPath. It then
 * checks in storage.buckets that the bucket exists and is public. Finally it reads
 * <root>/<bucket>/<path> whole and labels it by its leading bytes. Errors use the storage API's
 * JSON shape, with the status repeated as a string.
 */
#include "storage_service.h"

#include "db_connection.h"

#include <QFile>

namespace halvo::localbackend {

namespace {

HttpResponse storageError(int status, const QString &error, const QString &message)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("statusCode"), QString::number(status)},
                                                  {QStringLiteral("error"), error},
                                                  {QStringLiteral("message"), message}});
}

} // namespace

// Rejects backslashes, NUL and any empty, "." or ".." segment; the empty-segment rule also catches
// a leading slash, a trailing slash and "//". E.g. "a/../b" and "/etc/x" fail, while
// "avatars/u1.png" is returned unchanged.
std::optional<QString> safeObjectPath(const QString &path)
{
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return std::nullopt;
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &s : segments) {
        if (s.isEmpty() || s == QStringLiteral(".") || s == QStringLiteral(".."))
            return std::nullopt;
    }
    return path;
}

// Decides only by content, never by file name; bytes that match none of the signatures, including
// too-short input, give application/octet-stream. WebP needs "RIFF" at offset 0 and "WEBP" at
// offset 8.
QByteArray contentTypeFor(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (bytes.startsWith("\xff\xd8\xff"))
        return "image/jpeg";
    if (bytes.startsWith("GIF8"))
        return "image/gif";
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return "image/webp";
    return "application/octet-stream";
}

HttpResponse StorageService::publicObject(const HttpRequest &request)
{
    static const QString prefix = QStringLiteral("/storage/v1/object/public/");
    const QString rest = request.path.mid(prefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // With no slash after the bucket, e.g. ".../public/avatars", there is no object path and the
    // request becomes a 400 invalid_key.
    const QString bucket = slash < 0 ? rest : rest.left(slash);
    const std::optional<QString> object = slash < 0 ? std::nullopt : safeObjectPath(rest.mid(slash + 1));
    if (!object || bucket.isEmpty())
        return storageError(400, QStringLiteral("invalid_key"), QStringLiteral("Invalid key: %1").arg(rest));
    auto rows = _db.exec("select public from storage.buckets where id = $1", {bucket.toUtf8()});
    if (!rows)
        return storageError(500, QStringLiteral("internal"), QStringLiteral("Internal Server Error"));
    // "t" is PostgreSQL's text for true; a missing bucket and a private bucket get the same 404.
    if (rows->rowCount() == 0 || rows->value(0, 0) != "t")
        return storageError(404, QStringLiteral("not_found"), QStringLiteral("Bucket not found"));
    QFile file(_root + QLatin1Char('/') + bucket + QLatin1Char('/') + *object);
    // A missing file and an unreadable file both answer 404 "Object not found".
    if (!file.open(QIODevice::ReadOnly))
        return storageError(404, QStringLiteral("not_found"), QStringLiteral("Object not found"));
    HttpResponse response;
    response.body = file.readAll();
    response.setHeader("Content-Type", contentTypeFor(response.body));
    response.setHeader("Cache-Control", "max-age=3600");
    return response;
}

} // namespace halvo::localbackend
