#pragma once
// The running timer of the active session. It ticks once a second, on the second boundaries
// counted from the session's start, and only while it is shown (window open on the main page)
// and a session with a start time is active; otherwise no timer runs at all. Main thread.

#include "app/ui/content/session_time.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halvo::ui {

class SessionTimerModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the content view-model")
    // Invalid when no session with a start time is active.
    Q_PROPERTY(QDateTime since READ since WRITE setSince NOTIFY sinceChanged)
    Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(qint64 elapsed READ elapsed NOTIFY timeChanged)
    Q_PROPERTY(QString hours READ hours NOTIFY timeChanged) // empty below one hour
    Q_PROPERTY(QString minutes READ minutes NOTIFY timeChanged)
    Q_PROPERTY(QString seconds READ seconds NOTIFY timeChanged)
public:
    struct Options {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit SessionTimerModel(Options options, QObject *parent = nullptr);

    QDateTime since() const { return _since; }
    void setSince(const QDateTime &since);
    bool isShown() const { return _shown; }
    void setShown(bool shown);
    bool isRunning() const { return _tick.isActive(); }

    qint64 elapsed() const { return _groups.elapsed; }
    QString hours() const { return _groups.hours; }
    QString minutes() const { return _groups.minutes; }
    QString seconds() const { return _groups.seconds; }

    // Milliseconds until the next tick is due, for the schedule; public for tests.
    int msUntilNextTick() const;
    // One evaluation, as the schedule does it.
    void tick();

Q_SIGNALS:
    void sinceChanged();
    void shownChanged();
    void runningChanged();
    void timeChanged();

private:
    void evaluate();
    void reschedule();

    Options _options;
    QDateTime _since;
    bool _shown = false;
    SessionTimeGroups _groups = sessionTimeGroups(0);
    QTimer _tick;
};

} // namespace halvo::ui
