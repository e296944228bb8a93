#include "profile_store.h"

#include "profile_row.h"

#include "app/sync/user_id_text.h"

#include <QPointer>

namespace halvo::account {

ProfileStore::ProfileStore(backend::BackendClient &client, QObject *parent) : QObject(parent), _client(client) {}

QString ProfileStore::photoPath(const QUuid &userId)
{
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
    return wholeDaysBetween(*_memberSince, now);
}

void ProfileStore::setDisplayName(const QString &name)
{
    if (_displayName == name)
        return;
    _displayName = name;
    emit displayNameChanged();
}

QCoro::Task<void> ProfileStore::loadPhoto(QUuid userId)
{
    QPointer self(this);
    const auto url = _client.storage().publicUrl(kBucket, photoPath(userId));
    if (!url)
        co_return;
    const QByteArray verb("GET");
    const backend::HttpResponse response = co_await _client.http().send(QNetworkRequest(*url), verb);
    if (!self || response.isTransportFailure())
        co_return;
    QImage image = QImage::fromData(response.body);
    if (image.isNull())
        co_return;
    _avatarImage = std::move(image);
    emit avatarImageChanged();
}

QCoro::Task<void> ProfileStore::load(QUuid userId, std::optional<QString> fallbackName)
{
    QPointer self(this);
    if (_loadedUserId == userId && _avatarImage)
        co_return;
    _loadedUserId = userId;

    co_await loadPhoto(userId);
    if (!self)
        co_return;

    const backend::SelectQuery query{QStringLiteral("user_profiles"),
                                     {QStringLiteral("display_name"), QStringLiteral("username"),
                                      QStringLiteral("created_at")},
                                     {{QStringLiteral("user_id"), sync::userIdText(userId)}},
                                     1};
    auto rows = co_await _client.rest().select(query);
    if (!self)
        co_return;
    const QString fallback = fallbackName.value_or(QStringLiteral("You"));
    std::optional<ProfileRow> row;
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
    const QString username = row->username.value_or(QString());
    if (username != _username) {
        _username = username;
        emit usernameChanged();
    }
    const auto since = row->createdAt ? parseMemberSince(*row->createdAt) : std::nullopt;
    if (since != _memberSince) {
        _memberSince = since;
        emit memberSinceChanged();
    }
}

} // namespace halvo::account
