/*
 * Keeps the session in one owner-only file. Load reads it whole, save writes a temporary file and
 * renames it over the old one, and remove deletes it. A missing file loads as no session and
 * removes without error.
 */
#include "file_session_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace halvo::backend {
namespace {

Result<void> writeOwnerOnly(const QString &path, const QByteArray &value)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return fail(ErrorCode::Io, "cannot create " + dir.toStdString());
    // Applied even when the directory already existed, so a wider earlier mode is narrowed.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString temp = path + QStringLiteral(".new");
    // Clears a .new left by an interrupted write, since NewOnly refuses to open an existing file.
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return fail(ErrorCode::Io, "cannot write " + temp.toStdString() + ": " + file.errorString().toStdString());
    // The fsync gets the data onto the disk before the new name points at it. A short write,
    // failed flush or failed fsync discards the temporary file.
    if (file.write(value) != value.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        file.close();
        QFile::remove(temp);
        return fail(ErrorCode::Io, "cannot write " + temp.toStdString());
    }
    file.close();
    // rename replaces the target in one step, so a reader sees either the old session or the new
    // one.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        QFile::remove(temp);
        return fail(ErrorCode::Io, "cannot replace " + path.toStdString() + ": " + std::strerror(err));
    }
    return {};
}

} // namespace

FileSessionStore::FileSessionStore(QString path) : _path(std::move(path)) {}

QCoro::Task<Result<std::optional<QByteArray>>> FileSessionStore::load()
{
    QFile file(_path);
    if (!file.exists())
        co_return std::optional<QByteArray>{};
    if (!file.open(QIODevice::ReadOnly))
        co_return fail(ErrorCode::Io, "cannot read " + _path.toStdString() + ": " + file.errorString().toStdString());
    co_return std::optional<QByteArray>{file.readAll()};
}

QCoro::Task<Result<void>> FileSessionStore::save(QByteArray value)
{
    co_return writeOwnerOnly(_path, value);
}

QCoro::Task<Result<void>> FileSessionStore::remove()
{
    if (QFile::exists(_path) && !QFile::remove(_path))
        co_return fail(ErrorCode::Io, "cannot remove " + _path.toStdString());
    co_return Result<void>{};
}

} // namespace halvo::backend
