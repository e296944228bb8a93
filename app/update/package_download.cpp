/*
 * Downloads a feed item's package, checks it against the item's length and signature, and only
 * then writes it as a new owner-only file in a directory no other user can enter, returning its
 * path. The directory is checked first, so nothing is fetched for an unusable destination, and
 * verification finishes before any file is opened.
 */
#include "app/update/package_download.h"

#include "app/update/signed_feed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace halvo::update {
namespace {

// Root installs the file later: a directory others could enter would let them swap it in between.
bool isPrivateDirectory(const QString &directory)
{
    const QFileInfo info(directory);
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Any group or other permission bit fails the check, and so does a symlink, even one pointing
    // to a private directory; a missing path fails isDir.
    return info.isDir() && !info.isSymLink() && !(info.permissions() & others);
}

} // namespace

QString packageFileName(const AppcastItem &item)
{
    // Example: display "1.4.0", build "7" and architecture "amd64" give "halvo_1.4.0-7_amd64.deb".
    return QStringLiteral("halvo_%1-%2_%3.deb").arg(item.version.display, item.version.build, item.architecture);
}

QCoro::Task<Result<QString>> downloadVerifiedPackage(HttpDownloader &http, AppcastItem item, Ed25519PublicKey key,
                                                     QString directory, std::function<void(double)> progress)
{
    if (!isPrivateDirectory(directory))
        co_return fail(ErrorCode::Io, "The download directory " + directory.toStdString() + " is not private");
    const qint64 expected = item.length;
    // A named callback: GCC 12 destroys a temporary converted inside a co_await expression twice.
    std::function<void(qint64)> onBytes = [progress, expected](qint64 received) {
        if (progress)
            progress(double(received) / double(expected));
    };
    auto bytes = co_await http.get(item.packageUrl, expected, onBytes);
    if (!bytes)
        co_return Unexpected<Error>{bytes.error()};
    if (auto verified = verifyPackage(item, *bytes, key); !verified)
        co_return Unexpected<Error>{verified.error()};

    const QString path = QDir(directory).filePath(packageFileName(item));
    QFile file(path);
    // NewOnly fails when a file of that name already exists, so an earlier file is never
    // overwritten; a short write or a failed flush also fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(*bytes) != bytes->size() || !file.flush())
        co_return fail(ErrorCode::Io, "Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    co_return path;
}

} // namespace halvo::update
