#include "app/ui/content/profile_view_model.h"

#include "app/account/profile_row.h"

#include <QCoroTask>

namespace halvo::ui {

ProfileViewModel::ProfileViewModel(Sources sources, Options options, QObject *parent)
    : QObject(parent), _sources(sources), _options(std::move(options))
{
    account::ProfileStore &profile = _sources.profile;
    connect(&profile, &account::ProfileStore::displayNameChanged, this,
            &ProfileViewModel::identityChanged);
    connect(&profile, &account::ProfileStore::usernameChanged, this,
            &ProfileViewModel::identityChanged);
    connect(&profile, &account::ProfileStore::avatarImageChanged, this,
            &ProfileViewModel::avatarImageChanged);
    connect(&profile, &account::ProfileStore::memberSinceChanged, this,
            &ProfileViewModel::recountMemberDays);
    connect(&_sources.loginItem, &shell::LoginItem::isEnabledChanged, this,
            &ProfileViewModel::launchAtLoginChanged);
    avatarImageChanged();
    recountMemberDays();
}

QString ProfileViewModel::avatarSource() const
{
    if (!hasAvatar())
        return {};
    return QStringLiteral("image://avatar/%1").arg(_avatarGeneration);
}

QString ProfileViewModel::memberText() const
{
    if (_memberDays < 0)
        return {};
    // The same words for every number, 1 included.
    return QStringLiteral("Member for %1 days").arg(_memberDays);
}

void ProfileViewModel::setShown(bool shown)
{
    if (shown == _shown)
        return;
    _shown = shown;
    Q_EMIT shownChanged();
    if (shown)
        recountMemberDays();
}

void ProfileViewModel::setLaunchAtLogin(bool on)
{
    _sources.loginItem.setEnabled(on);
    // The switch was flipped by the user: tell it the real state even when that did not change
    // (a failed registration), so it flips back.
    Q_EMIT launchAtLoginChanged();
}

void ProfileViewModel::signOut()
{
    // Once signed out, the window leaves this page for the sign-in screen by itself.
    QCoro::connect(_sources.auth.signOut(), this, [] {});
}

void ProfileViewModel::avatarImageChanged()
{
    ++_avatarGeneration;
    if (_sources.avatarPhoto)
        _sources.avatarPhoto->set(_sources.profile.avatarImageOrNull());
    Q_EMIT avatarChanged();
}

void ProfileViewModel::recountMemberDays()
{
    const auto &since = _sources.profile.memberSince();
    int days = -1;
    if (since) {
        // A creation date ahead of this computer's clock reads as a new member, not as less.
        days = qMax(0, account::wholeDaysBetween(*since, _options.now(), _options.timeZone()));
    }
    if (days == _memberDays)
        return;
    _memberDays = days;
    Q_EMIT memberDaysChanged();
}

} // namespace halvo::ui
