/*
 * Holds the signed-in user's profile for display. load first fetches the avatar photo and decodes
 * it on a worker thread. It then selects the user's row from "user_profiles" and publishes the
 * name, username and member-since date through setters that signal only real changes. _loadRequest
 * is a generation counter: load, clear and the destructor increment it, and after each await a
 * load compares its own value with it. A superseded or cleared load therefore never publishes.
 * _loadedUserId ties what is shown to one account.
 */
#include "profile_store.h"

#include "profile_row.h"

#include "app/account/backend/user_id_text.h"
#include "app/images/image_decoding.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrentRun>

namespace halvo::account {

ProfileStore::ProfileStore(backend::BackendClient &client, QObject *parent) : QObject(parent), _client(client) {}

ProfileStore::~ProfileStore()
{
    ++_loadRequest;
}

QString ProfileStore::photoPath(const QUuid &userId)
{
    // The storage object is named with the lower-case id, while the row query below filters on the
    // upper-case userIdText form.
    return userId.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".jpg");
}

QString ProfileStore::handle() const
{
    return handleFor(_username);
}

QString ProfileStore::initial() const
{
    return initialFor(_displayName);
}

std::optional<int> ProfileStore::memberDays(const QDateTime &now) const
{
    if (!_memberSince)
        return std::nullopt;
    // Counted in the local calendar and time zone.
    return wholeDaysBetween(*_memberSince, now);
}

void ProfileStore::setDisplayName(const QString &name)
{
    if (_displayName == name)
        return;
    _displayName = name;
    emit displayNameChanged();
}

void ProfileStore::clear()
{
    // Incrementing the counter first makes any load still in flight stale before the fields are
    // reset.
    ++_loadRequest;
    _loadedUserId.reset();
    setDisplayName(QString());
    setUsername(QString());
    setMemberSince(std::nullopt);
    if (_avatarImage) {
        _avatarImage.reset();
        emit avatarImageChanged();
    }
}

void ProfileStore::setUsername(const QString &username)
{
    if (_username == username)
        return;
    _username = username;
    emit usernameChanged();
}

void ProfileStore::setMemberSince(std::optional<QDateTime> since)
{
    if (_memberSince == since)
        return;
    _memberSince = std::move(since);
    emit memberSinceChanged();
}

QCoro::Task<void> ProfileStore::loadPhoto(QUuid userId, quint64 request)
{
    QPointer self(this);
    // When no URL can be built, the photo step ends quietly and load goes on to the row.
    const auto url = _client.storage().publicUrl(kBucket, photoPath(userId));
    if (!url)
        co_return;
    // Bounded in redirects, size and time: the address is the backend's, the bytes anyone's.
    const images::DownloadResult fetched = co_await _photoDownloader.fetch(*url);
    // Only a Received download is decoded; a destroyed store or a stale request stops before any
    // decoding work is queued.
    if (!self || request != _loadRequest || fetched.kind != images::DownloadResult::Kind::Received)
        co_return;
    // Decoding runs on a worker thread with the side limit kMaxPhotoSide; the coroutine resumes
    // once the future has finished.
    QFuture<QImage> decoding = QtConcurrent::run(images::decodePhoto, fetched.bytes, kMaxPhotoSide);
    QImage image = co_await decoding;
    if (!self || request != _loadRequest || image.isNull())
        co_return;
    _avatarImage = std::move(image);
    emit avatarImageChanged();
}

QCoro::Task<void> ProfileStore::load(QUuid userId, std::optional<QString> fallbackName)
{
    QPointer self(this);
    // A repeat load for a user whose photo is already shown does nothing; without a photo, both
    // the photo and the row are fetched again.
    if (_loadedUserId == userId && _avatarImage)
        co_return;
    // Another account must not show, not even while this one loads.
    if (_loadedUserId != userId)
        clear();
    _loadedUserId = userId;
    // Only the newest load may publish: an older one's answers can arrive after it.
    const quint64 request = ++_loadRequest;

    // The photo is awaited before the row, so the name and username appear only after the photo
    // attempt has ended.
    co_await loadPhoto(userId, request);
    if (!self || request != _loadRequest)
        co_return;

    const backend::SelectQuery query{QStringLiteral("user_profiles"),
                                     {QStringLiteral("display_name"), QStringLiteral("username"),
                                      QStringLiteral("created_at")},
                                     {{QStringLiteral("user_id"), backend::userIdText(userId)}},
                                     1};
    auto rows = co_await _client.rest().select(query);
    if (!self || request != _loadRequest)
        co_return;
    // With no fallbackName, the display name falls back to "You".
    const QString fallback = fallbackName.value_or(QStringLiteral("You"));
    std::optional<ProfileRow> row;
    // A failed select, an empty result and an undecodable row all lead to the fallback name only;
    // username and member-since stay as clear() or an earlier load left them.
    if (rows && !rows->isEmpty()) {
        auto decoded = decodeProfileRow(rows->first().toObject());
        if (decoded)
            row = decoded.value();
    }
    if (!row) {
        setDisplayName(fallback);
        co_return;
    }
    setDisplayName(row->displayName.value_or(fallback));
    setUsername(row->username.value_or(QString()));
    // A created_at that parseMemberSince rejects clears member-since rather than keeping the
    // previous value.
    setMemberSince(row->createdAt ? parseMemberSince(*row->createdAt) : std::nullopt);
}

} // namespace halvo::account
