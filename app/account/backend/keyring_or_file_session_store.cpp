/*
 * Uses the keyring until one of its calls reports Unavailable, then uses the file store for the
 * rest of the object's life. Load moves a session left in the file into the keyring. Remove clears
 * the file first in every case.
 */
#include "keyring_or_file_session_store.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSessionStore, "pemra.Halvo.HalvoMac.session-store")

namespace halvo::backend {

KeyringOrFileSessionStore::KeyringOrFileSessionStore(std::unique_ptr<SessionStore> keyring,
                                                     std::unique_ptr<FileSessionStore> file)
    : _keyring(std::move(keyring)), _file(std::move(file))
{
}

void KeyringOrFileSessionStore::fallBackToFile(const Error &why)
{
    // Only the first switch logs, so the warning appears once.
    if (_useFile)
        return;
    _useFile = true;
    qCWarning(lcSessionStore, "No keyring answered (%s); keeping the session in %s, readable only by this user",
              why.detail.c_str(), qUtf8Printable(_file->path()));
}

QCoro::Task<Result<std::optional<QByteArray>>> KeyringOrFileSessionStore::load()
{
    if (!_useFile) {
        auto stored = co_await _keyring->load();
        if (stored.has_value() && stored.value().has_value())
            co_return stored;
        // The keyring answered but held nothing, so the file may hold a session from an earlier
        // run without a keyring.
        if (stored.has_value()) {
            auto leftover = co_await _file->load();
            if (!leftover.has_value() || !leftover.value().has_value())
                co_return stored;
            // The file copy is removed only once the keyring has saved it; if the save fails, the
            // file stays and the session is still returned.
            if ((co_await _keyring->save(*leftover.value())).has_value())
                (void)co_await _file->remove();
            co_return leftover;
        }
        // Other keyring errors, such as PermissionDenied, are returned without switching to the
        // file.
        if (stored.error().code != ErrorCode::Unavailable)
            co_return stored;
        fallBackToFile(stored.error());
    }
    co_return co_await _file->load();
}

QCoro::Task<Result<void>> KeyringOrFileSessionStore::save(QByteArray value)
{
    if (!_useFile) {
        auto saved = co_await _keyring->save(value);
        if (saved.has_value() || saved.error().code != ErrorCode::Unavailable)
            co_return saved;
        fallBackToFile(saved.error());
    }
    co_return co_await _file->save(std::move(value));
}

QCoro::Task<Result<void>> KeyringOrFileSessionStore::remove()
{
    auto removedFile = co_await _file->remove();
    if (_useFile)
        co_return removedFile;
    auto removed = co_await _keyring->remove();
    // An Unavailable keyring on remove also switches to the file, and the file's result is
    // returned.
    if (!removed.has_value() && removed.error().code == ErrorCode::Unavailable) {
        fallBackToFile(removed.error());
        co_return removedFile;
    }
    co_return removed;
}

} // namespace halvo::backend
