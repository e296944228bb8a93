/*
 * Maps a filter controller state onto the setup card's visibility, wording and button action.
 * Three statuses fill in a card; every other status returns the default hidden card with action
 * None.
 */
#include "app/ui/content/setup_card_content.h"

namespace halvo::ui {

using Status = filtercontrol::FilterController::Status;

SetupCardContent setupCardContent(const filtercontrol::FilterController::State &state)
{
    SetupCardContent card;
    switch (state.status) {
    case Status::Failed:
        card.visible = true;
        card.title = QStringLiteral("Filter error");
        // The failed card shows the controller's own message as its body, which may be empty, and
        // its Retry button sends Activate.
        card.body = state.message;
        card.buttonText = QStringLiteral("Retry");
        card.action = SetupCardAction::Activate;
        break;
    case Status::NeedsApproval:
        // Approval here is the desktop's password prompt, which allows the filter service and
        // its filtering at once; no settings page and no later popup.
        card.visible = true;
        card.title = QStringLiteral("Finish setup to start blocking");
        card.steps = {
            {QStringLiteral("Allow Halvo\u2019s filter service"),
             QStringLiteral("Click Allow Halvo below and confirm with your password.")},
            {QStringLiteral("Allow network filtering"),
             QStringLiteral("The same prompt allows it \u2014 no popup when a session starts.")},
        };
        card.note = QStringLiteral(
            "Already allowed it? Restart your computer \u2014 or, on a work or school computer, "
            "filters may be blocked by your organization.");
        card.buttonText = QStringLiteral("Allow Halvo");
        card.action = SetupCardAction::Approve;
        break;
    case Status::NeedsReboot:
        card.visible = true;
        card.title = QStringLiteral("Restart to finish setup");
        card.body = QStringLiteral(
            "Your system needs a restart to switch Halvo\u2019s filter on. Restart your computer, "
            "then blocking starts automatically.");
        card.buttonText = QStringLiteral("Check again");
        // Check again sends the same Activate action as Retry; only the approval card sends
        // Approve.
        card.action = SetupCardAction::Activate;
        break;
    // Every status is listed and there is no default, so the compiler can warn when a status is
    // added; these leave the card hidden.
    case Status::Unknown:
    case Status::Installing:
    case Status::Enabled:
    case Status::Disabled:
        break;
    }
    return card;
}

} // namespace halvo::ui
