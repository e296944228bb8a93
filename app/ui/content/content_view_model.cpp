/*
 * Mirrors the managers into one cached MainPageState. Each change signal from sessions, stats or
 * the updater runs refresh, which passes the session start to the timer and the blocked domains to
 * the site model, then recomputes the state. mainPageChanged fires only when the new state
 * differs. Page, window visibility and state all feed updateTimerShown, so the timer runs only for
 * a visible main page that shows it.
 */
#include "app/ui/content/content_view_model.h"

namespace halvo::ui {

// Members are initialised in declaration order; _setupCard takes the filter from the parameter,
// not from _sources.
ContentViewModel::ContentViewModel(Sources sources, Options options, QObject *parent)
    : QObject(parent), _sources(sources), _timer(std::move(options.timer)),
      _sites(std::move(options.faviconServicePrefix)), _setupCard(sources.filter)
{
    using sync::SessionSyncManager;
    // All four session signals lead to the same full refresh.
    for (auto signal : {&SessionSyncManager::isBlockingChanged, &SessionSyncManager::activeSinceChanged,
                        &SessionSyncManager::focusNameChanged, &SessionSyncManager::blockedDomainsChanged})
        connect(&_sources.sessions, signal, this, &ContentViewModel::refresh);
    connect(&_sources.stats, &sync::FocusStats::weekSecondsChanged, this, &ContentViewModel::refresh);
    connect(&_sources.updater, &update::Updater::availableVersionChanged, this,
            &ContentViewModel::refresh);
    // Another user (or none) starts again on the main page.
    connect(&_sources.auth, &account::AuthManager::userIdChanged, this,
            [this] { setPage(Page::Main); });
    // Computes the state once so the properties are right before any signal arrives.
    refresh();
}

void ContentViewModel::refresh()
{
    const sync::SessionSyncManager &sessions = _sources.sessions;
    // No active session passes an invalid QDateTime to the timer.
    _timer.setSince(sessions.activeSince().value_or(QDateTime()));
    _sites.setDomains(sessions.blockedDomains());
    const MainPageState state = mainPageState({sessions.isBlocking(), sessions.activeSince(),
                                               sessions.focusName(), _sources.stats.weekSeconds(),
                                               _sources.stats.formattedWeek(),
                                               _sources.updater.availableVersion()});
    // An unchanged state emits nothing, even when one of the sources signalled.
    if (state != _state) {
        _state = state;
        Q_EMIT mainPageChanged();
    }
    updateTimerShown();
}

void ContentViewModel::setWindowVisible(bool visible)
{
    if (visible == _windowVisible)
        return;
    _windowVisible = visible;
    Q_EMIT windowVisibleChanged();
    updateTimerShown();
}

void ContentViewModel::showProfile()
{
    setPage(Page::Profile);
}

void ContentViewModel::closeProfile()
{
    setPage(Page::Main);
}

void ContentViewModel::showInfo()
{
    setPage(Page::Info);
}

void ContentViewModel::closeInfo()
{
    // Info is reached from the profile, so closing it returns there rather than to the main page.
    setPage(Page::Profile);
}

void ContentViewModel::checkForUpdates()
{
    _sources.updater.checkNow();
}

void ContentViewModel::windowClosed()
{
    setWindowVisible(false);
    // Both steps call updateTimerShown, and the timer is already hidden once the window counts as
    // invisible.
    setPage(Page::Main);
}

void ContentViewModel::setPage(Page page)
{
    if (page == _page)
        return;
    _page = page;
    Q_EMIT pageChanged();
    updateTimerShown();
}

void ContentViewModel::updateTimerShown()
{
    // All three conditions must hold; leaving any one of them stops the timer.
    _timer.setShown(_windowVisible && _page == Page::Main && _state.showsTimer);
}

} // namespace halvo::ui
