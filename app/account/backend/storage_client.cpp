/*
 * Builds public object URLs from the base URL without any network request. publicUrl strips
 * leading slashes from the path, drops the base's query, fragment and trailing slash, and
 * percent-encodes the bucket and the path.
 */
#include "storage_client.h"

namespace halvo::backend {

StorageClient::StorageClient(QUrl baseUrl) : _baseUrl(std::move(baseUrl)) {}

Result<QUrl> StorageClient::publicUrl(const QString &bucket, const QString &path) const
{
    QString object = path;
    // "/avatars/a.jpg" becomes "avatars/a.jpg", so no empty segment follows "public/<bucket>/"; a
    // path made only of slashes ends up empty and fails.
    while (object.startsWith(QLatin1Char('/')))
        object.remove(0, 1);
    if (bucket.isEmpty() || object.isEmpty())
        return fail(ErrorCode::InvalidInput, "bucket and object path must not be empty");
    QString base = _baseUrl.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The path keeps its slashes as separators, while every other reserved character is encoded,
    // and so is a slash in the bucket.
    const QUrl url(base + QStringLiteral("/storage/v1/object/public/")
                       + QString::fromLatin1(QUrl::toPercentEncoding(bucket)) + QLatin1Char('/')
                       + QString::fromLatin1(QUrl::toPercentEncoding(object, "/")),
                   QUrl::StrictMode);
    if (!url.isValid())
        return fail(ErrorCode::InvalidInput, "not a valid object URL");
    return url;
}

} // namespace halvo::backend
