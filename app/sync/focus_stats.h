#pragma once
// Focus time of the last seven days, counted from the blocking notifications.
// Main thread. Daily totals live in the settings under "focusDailySeconds" and are written
// through at once; a stretch still open when the process ends is not stored.

#include "app/sync/blocking_notifier.h"

#include <QDateTime>
#include <QObject>
#include <QSettings>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace halvo::sync {

class FocusStats final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 weekSeconds READ weekSeconds NOTIFY weekSecondsChanged)
    Q_PROPERTY(QString formattedWeek READ formattedWeek NOTIFY weekSecondsChanged)
public:
    struct Options {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };
    };

    FocusStats(QSettings &settings, BlockingNotifier &notifier, Options options,
               QObject *parent = nullptr);
    FocusStats(QSettings &settings, BlockingNotifier &notifier, QObject *parent = nullptr)
        : FocusStats(settings, notifier, Options{}, parent)
    {
    }

    // Uses the application's default settings and BlockingNotifier::shared().
    static FocusStats &shared();

    qint64 weekSeconds() const { return _weekSeconds; }
    QString formattedWeek() const;

Q_SIGNALS:
    void weekSecondsChanged();

private:
    void apply(bool active);
    void closeStretch();
    void recomputeWeek();
    void store(const QVariantMap &days);

    qint64 _weekSeconds = 0;
    const QString key = QStringLiteral("focusDailySeconds");
    std::optional<QDateTime> currentStart;
    QSettings &_settings;
    Options _options;
};

} // namespace halvo::sync
