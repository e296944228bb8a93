/*
 * Derives the main page's flags and texts from MainPageFacts in one pure function that keeps no
 * state of its own.
 */
#include "app/ui/content/main_page_state.h"

#include "app/ui/content/blank_text.h"

namespace halvo::ui {

QString focusPillName(const std::optional<QString> &name)
{
    if (!name || isAllBlank(*name))
        return QStringLiteral("Focus");
    return *name;
}

MainPageState mainPageState(const MainPageFacts &facts)
{
    MainPageState state;
    state.discText = facts.isBlocking ? QStringLiteral("Blocking") : QStringLiteral("Inactive");
    state.showsActiveSession = facts.isBlocking;
    state.showsTimer = facts.isBlocking && facts.activeSince.has_value();
    state.showsSites = facts.isBlocking;
    // The weekly capsule shows only when not blocking and at least one second was counted this
    // week; at 0, weeklyText stays empty.
    if (!facts.isBlocking && facts.weekSeconds >= 1)
        state.weeklyText = facts.formattedWeek + QStringLiteral(" blocked this week");
    state.focusPillName = focusPillName(facts.focusName);
    state.showsUpdateChip = !facts.availableVersion.isEmpty();
    return state;
}

} // namespace halvo::ui
