#pragma once
// The running time of a focus session as the timer capsule writes it: an hour group from one
// hour on (not wrapped at a day), then minutes and seconds, each at least two digits.

#include <QDateTime>
#include <QString>

namespace halvo::ui {

struct SessionTimeGroups {
    qint64 elapsed = 0;
    QString hours; // empty below one hour
    QString minutes;
    QString seconds;

    bool operator==(const SessionTimeGroups &) const = default;
};

// Whole seconds from `since` to `now`, truncated; a start in the future counts as 0.
qint64 elapsedSeconds(const QDateTime &since, const QDateTime &now);
SessionTimeGroups sessionTimeGroups(qint64 elapsed);

} // namespace halvo::ui
