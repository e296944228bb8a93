#pragma once
// What the main page shows for a given blocking state, week total and known update. The
// window redraws from this alone; the setup card is decided separately (setup_card_content.h).

#include <QDateTime>
#include <QString>

#include <optional>

namespace halvo::ui {

struct MainPageFacts {
    bool isBlocking = false;
    std::optional<QDateTime> activeSince;
    std::optional<QString> focusName;
    qint64 weekSeconds = 0;
    QString formattedWeek;
    QString availableVersion; // empty while no update is known
};

struct MainPageState {
    QString discText;
    bool showsActiveSession = false;
    bool showsTimer = false;
    bool showsSites = false; // else the weekly capsule and the waiting line
    QString weeklyText; // empty: no weekly capsule
    QString focusPillName;
    bool showsUpdateChip = false;

    bool operator==(const MainPageState &) const = default;
};

MainPageState mainPageState(const MainPageFacts &facts);

// The preset's name, or "Focus" when it is absent or blank.
QString focusPillName(const std::optional<QString> &name);

} // namespace halvo::ui
