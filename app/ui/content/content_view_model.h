#pragma once
// The main window once a user is signed in: which of its three pages shows, and what the main
// page shows for the blocking state, the week's focus time, the filter state and a known
// update. The managers outlive it; it only reads them, and acts through the filter setup card
// and the update chip. Main thread.

#include "app/account/auth_manager.h"
#include "app/filtercontrol/filter_controller.h"
#include "app/sync/focus_stats.h"
#include "app/sync/session_sync_manager.h"
#include "app/ui/content/blocked_sites_model.h"
#include "app/ui/content/filter_setup_card_model.h"
#include "app/ui/content/main_page_state.h"
#include "app/ui/content/session_timer_model.h"
#include "app/update/updater.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halvo::ui {

class ContentViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(Page page READ page NOTIFY pageChanged)
    // Whether the window is on screen (open and not minimised); the timer ticks only then.
    Q_PROPERTY(bool windowVisible READ isWindowVisible WRITE setWindowVisible NOTIFY windowVisibleChanged)
    Q_PROPERTY(bool isBlocking READ isBlocking NOTIFY mainPageChanged)
    Q_PROPERTY(QString discText READ discText NOTIFY mainPageChanged)
    Q_PROPERTY(bool showsActiveSession READ showsActiveSession NOTIFY mainPageChanged)
    Q_PROPERTY(bool showsTimer READ showsTimer NOTIFY mainPageChanged)
    Q_PROPERTY(bool showsSites READ showsSites NOTIFY mainPageChanged)
    Q_PROPERTY(QString weeklyText READ weeklyText NOTIFY mainPageChanged)
    Q_PROPERTY(QString focusPillName READ focusPillName NOTIFY mainPageChanged)
    Q_PROPERTY(bool showsUpdateChip READ showsUpdateChip NOTIFY mainPageChanged)
    Q_PROPERTY(halvo::ui::SessionTimerModel *timer READ timer CONSTANT)
    Q_PROPERTY(halvo::ui::BlockedSitesModel *sites READ sites CONSTANT)
    Q_PROPERTY(halvo::ui::FilterSetupCardModel *setupCard READ setupCard CONSTANT)
public:
    enum class Page { Main, Profile, Info };
    Q_ENUM(Page)

    struct Sources {
        sync::SessionSyncManager &sessions;
        sync::FocusStats &stats;
        filtercontrol::FilterController &filter;
        update::Updater &updater;
        account::AuthManager &auth;
    };
    struct Options {
        QUrl faviconServicePrefix;
        SessionTimerModel::Options timer;
    };

    ContentViewModel(Sources sources, Options options, QObject *parent = nullptr);

    Page page() const { return _page; }
    bool isWindowVisible() const { return _windowVisible; }
    void setWindowVisible(bool visible);

    bool isBlocking() const { return _sources.sessions.isBlocking(); }
    QString discText() const { return _state.discText; }
    bool showsActiveSession() const { return _state.showsActiveSession; }
    bool showsTimer() const { return _state.showsTimer; }
    bool showsSites() const { return _state.showsSites; }
    QString weeklyText() const { return _state.weeklyText; }
    QString focusPillName() const { return _state.focusPillName; }
    bool showsUpdateChip() const { return _state.showsUpdateChip; }
    SessionTimerModel *timer() { return &_timer; }
    BlockedSitesModel *sites() { return &_sites; }
    FilterSetupCardModel *setupCard() { return &_setupCard; }

    Q_INVOKABLE void showProfile();
    Q_INVOKABLE void closeProfile();
    Q_INVOKABLE void showInfo();
    Q_INVOKABLE void closeInfo();
    Q_INVOKABLE void checkForUpdates();
    // The window closed: the next one starts on the main page.
    Q_INVOKABLE void windowClosed();

Q_SIGNALS:
    void pageChanged();
    void windowVisibleChanged();
    void mainPageChanged();

private:
    void refresh();
    void setPage(Page page);
    void updateTimerShown();

    Sources _sources;
    MainPageState _state;
    Page _page = Page::Main;
    bool _windowVisible = false;
    SessionTimerModel _timer;
    BlockedSitesModel _sites;
    FilterSetupCardModel _setupCard;
};

} // namespace halvo::ui
