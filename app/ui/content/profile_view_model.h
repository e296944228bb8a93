#pragma once
// The profile page and the header avatar: who is signed in, how long they have been a member,
// launch at login, and signing out. Reads the profile store as it loads; the photo reaches the
// window through the avatar image provider. Main thread.

#include "app/account/auth_manager.h"
#include "app/account/profile_store.h"
#include "app/shell/login_item.h"
#include "app/ui/content/avatar_image_provider.h"

#include <QObject>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace halvo::ui {

class ProfileViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(QString displayName READ displayName NOTIFY identityChanged)
    Q_PROPERTY(QString handle READ handle NOTIFY identityChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY identityChanged)
    Q_PROPERTY(bool hasAvatar READ hasAvatar NOTIFY avatarChanged)
    Q_PROPERTY(QString avatarSource READ avatarSource NOTIFY avatarChanged)
    // -1 while the account's creation date is unknown.
    Q_PROPERTY(int memberDays READ memberDays NOTIFY memberDaysChanged)
    Q_PROPERTY(QString memberText READ memberText NOTIFY memberDaysChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    // Set while the profile page is on screen; each showing counts the days again.
    Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY shownChanged)
public:
    struct Sources {
        account::ProfileStore &profile;
        shell::LoginItem &loginItem;
        account::AuthManager &auth;
        std::shared_ptr<AvatarPhoto> avatarPhoto; // what the avatar image provider serves
    };
    struct Options {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };
    };

    ProfileViewModel(Sources sources, Options options, QObject *parent = nullptr);

    QString displayName() const { return _sources.profile.displayName(); }
    QString handle() const { return _sources.profile.handle(); }
    QString initial() const { return _sources.profile.initial(); }
    bool hasAvatar() const { return _sources.profile.avatarImage().has_value(); }
    QString avatarSource() const;
    int memberDays() const { return _memberDays; }
    QString memberText() const;
    bool launchAtLogin() const { return _sources.loginItem.isEnabled(); }
    bool isShown() const { return _shown; }
    void setShown(bool shown);

    Q_INVOKABLE void setLaunchAtLogin(bool on);
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void identityChanged();
    void avatarChanged();
    void memberDaysChanged();
    void launchAtLoginChanged();
    void shownChanged();

private:
    void avatarImageChanged();
    void recountMemberDays();

    Sources _sources;
    Options _options;
    int _memberDays = -1;
    quint64 _avatarGeneration = 0;
    bool _shown = false;
};

} // namespace halvo::ui
