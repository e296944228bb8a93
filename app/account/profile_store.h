#pragma once
// What the window shows about the signed-in person: name, user name, photo, member since.
// Main thread. Every failure is silent: a failed photo keeps the user's previous one, a failed
// or empty profile query leaves only the fallback name. A load for another user starts from an
// empty profile, and only the newest load publishes what it gets.

#include "app/account/backend/backend_client.h"
#include "app/images/image_download.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QUuid>

#include <optional>

namespace halvo::account {

class ProfileStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString username READ username NOTIFY usernameChanged)
    Q_PROPERTY(QImage avatarImage READ avatarImageOrNull NOTIFY avatarImageChanged)
    Q_PROPERTY(QDateTime memberSince READ memberSinceOrNull NOTIFY memberSinceChanged)
    Q_PROPERTY(QString handle READ handle NOTIFY usernameChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY displayNameChanged)

public:
    static inline const QString kBucket = QStringLiteral("profile-photos");

    // The photo is drawn at most this large (the profile page's avatar at twice its size).
    static constexpr int kMaxPhotoSide = 512;

    explicit ProfileStore(backend::BackendClient &client, QObject *parent = nullptr);
    ~ProfileStore() override;

    QCoro::Task<void> load(QUuid userId, std::optional<QString> fallbackName);
    // Forgets the profile (sign-out); loads still under way publish nothing.
    void clear();

    const QString &displayName() const { return _displayName; }
    const QString &username() const { return _username; }
    const std::optional<QImage> &avatarImage() const { return _avatarImage; }
    const std::optional<QDateTime> &memberSince() const { return _memberSince; }
    QImage avatarImageOrNull() const { return _avatarImage.value_or(QImage()); }
    QDateTime memberSinceOrNull() const { return _memberSince.value_or(QDateTime()); }
    QString handle() const;
    QString initial() const;
    std::optional<int> memberDays(const QDateTime &now = QDateTime::currentDateTime()) const;

    // "<user id in lower case>.jpg"
    static QString photoPath(const QUuid &userId);

signals:
    void displayNameChanged();
    void usernameChanged();
    void avatarImageChanged();
    void memberSinceChanged();

private:
    QCoro::Task<void> loadPhoto(QUuid userId, quint64 request);
    void setDisplayName(const QString &name);
    void setUsername(const QString &username);
    void setMemberSince(std::optional<QDateTime> since);

    backend::BackendClient &_client;
    QString _displayName;
    QString _username;
    std::optional<QImage> _avatarImage;
    std::optional<QDateTime> _memberSince;
    std::optional<QUuid> _loadedUserId;
    quint64 _loadRequest = 0;
    // Last, so it goes first: the loads it ends on its way out find themselves superseded.
    images::ImageDownloader _photoDownloader;
};

} // namespace halvo::account
