/*
 * Chooses the window's screen from the account's signed-in state and a persisted setup flag,
 * evaluating again on each sign-in change and on setup completion.
 */
#include "root_view_model.h"

namespace halvo::ui {

RootViewModel::RootViewModel(SignInService &account, QSettings &settings, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _settings(settings)
    , _extensionSetupDone(settings.value(kSetupDoneKey, false).toBool())
{
    connect(&account, &SignInService::signedInChanged, this, &RootViewModel::evaluate);
    evaluate();
}

void RootViewModel::completeBrowserSetup()
{
    _extensionSetupDone = true;
    _settings.setValue(kSetupDoneKey, true);
    // Synced at once so the flag reaches storage even if the process ends soon after.
    _settings.sync();
    evaluate();
}

void RootViewModel::evaluate()
{
    // Signing out returns to SignIn whatever the flag says; nothing here clears the flag.
    const Screen next = !_account.isSignedIn() ? Screen::SignIn
                        : _extensionSetupDone  ? Screen::Content
                                               : Screen::BrowserSetup;
    if (next == _screen)
        return;
    _screen = next;
    emit screenChanged();
}

} // namespace halvo::ui
