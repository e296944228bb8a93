/*
 * Drives the setup screen with two timers. _poll runs checkForExtension every pollInterval while
 * the screen is shown. The single-shot _escape reveals the skip offer escapeDelay after the user
 * asks for the extension. appear and disappear bracket one showing, and complete goes through
 * disappear, so both timers have stopped before completed is emitted.
 */
#include "browser_setup_view_model.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSetup, "pemra.Halvo.HalvoMac.browser-setup")

namespace halvo::ui {

BrowserSetupViewModel::BrowserSetupViewModel(filtercontrol::UrlOpener &opener, Options options, QObject *parent)
    : QObject(parent), _opener(opener), _options(std::move(options))
{
    _poll.setInterval(_options.pollInterval);
    connect(&_poll, &QTimer::timeout, this, &BrowserSetupViewModel::checkForExtension);
    _escape.setSingleShot(true);
    _escape.setInterval(_options.escapeDelay);
    // The escape timer only ever turns the offer on; appear is what turns it off again.
    connect(&_escape, &QTimer::timeout, this, [this] { setShowEscape(true); });
}

void BrowserSetupViewModel::appear()
{
    _shown = true;
    // A returning screen starts over at the invitation, with no waiting state and no skip offer.
    setWaiting(false);
    setShowEscape(false);
    _escape.stop();
    _poll.start();
    // Looks once right away instead of waiting a full poll interval for the first tick.
    checkForExtension();
}

void BrowserSetupViewModel::disappear()
{
    _shown = false;
    _poll.stop();
    _escape.stop();
}

void BrowserSetupViewModel::getExtension()
{
    if (!_opener.openUrl(_options.storePage))
        qCWarning(lcSetup, "could not open the extension page %s", qUtf8Printable(_options.storePage.toString()));
    // Waiting is set even when the page could not be opened, so the screen still moves on to its
    // waiting state.
    setWaiting(true);
    // Armed only while shown and not already offering the skip; pressing again restarts the
    // countdown, because QTimer::start restarts a running timer.
    if (_shown && !_showEscape)
        _escape.start();
}

void BrowserSetupViewModel::openStorePageAgain()
{
    if (!_opener.openUrl(_options.storePage))
        qCWarning(lcSetup, "could not open the extension page %s", qUtf8Printable(_options.storePage.toString()));
}

void BrowserSetupViewModel::skip()
{
    if (_shown)
        complete();
}

void BrowserSetupViewModel::checkForExtension()
{
    // Without a lastContact source the screen never completes by itself; only skip ends it.
    if (!_shown || !_options.lastContact)
        return;
    const std::optional<QDateTime> contact = _options.lastContact();
    if (!contact)
        return;
    // For a future contact msecsTo is negative, so it counts as fresh. With the 12 s default, a
    // contact at 10:00:00 checked at 10:00:08 gives 8000 ≤ 12000 and completes; checked at
    // 10:00:13 it gives 13000 and keeps waiting.
    if (contact->msecsTo(_options.now()) <= _options.freshness.count())
        complete();
}

void BrowserSetupViewModel::complete()
{
    // One completion per appearance; the root then replaces the screen.
    disappear();
    emit completed();
}

void BrowserSetupViewModel::setWaiting(bool waiting)
{
    // Both setters emit only on a real change, so repeated calls leave QML bindings untouched.
    if (_waiting == waiting)
        return;
    _waiting = waiting;
    emit waitingChanged();
}

void BrowserSetupViewModel::setShowEscape(bool show)
{
    if (_showEscape == show)
        return;
    _showEscape = show;
    emit showEscapeChanged();
}

} // namespace halvo::ui
