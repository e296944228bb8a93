/*
 * Checks FocusStats, which turns a BlockingNotifier's blocking on and off signals into focus
 * seconds stored per day under focusDailySeconds and summed over a seven-day window. makeStats
 * hands FocusStats callbacks that read _now and _zone, so a test makes a stretch of known length
 * by moving _now between notify calls. A stretch opens on the first active signal and is stored
 * under the day it ends in the user's zone. Loading drops days that start before now minus 30 days
 * and discards an unreadable stored value. formatFocusWeek turns a seconds total into hours and
 * minutes.
 */
#include "app/sync/focus_days.h"
#include "app/sync/focus_stats.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using halvo::sync::BlockingNotifier;
using halvo::sync::FocusStats;

namespace {

// The zone used by berlin() and restored by init before every test function.
const QTimeZone kBerlin("Europe/Berlin");

QDateTime berlin(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), kBerlin);
}

} // namespace

class FocusStatsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void storesStretchOnTheDayItEnds_data();
    void storesStretchOnTheDayItEnds();
    void secondActiveDoesNotRestartTheStretch();
    void inactiveWithoutStretchStoresNothing();
    void sumsTheSevenDayWindowAndPrunesOldDays();
    void replacesAnUnreadableStoredValue_data();
    void replacesAnUnreadableStoredValue();
    void countsTheOpenStretchAsOfTheLastRecomputation();
    void keepsTotalsAcrossRestarts();
    void formatsTheWeek_data();
    void formatsTheWeek();

private:
    void notify(bool active);
    FocusStats &makeStats();
    // toMap of a missing key gives an empty map, which the empty-store checks rely on.
    QVariantMap stored() { return _settings->value("focusDailySeconds").toMap(); }

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<BlockingNotifier> _notifier;
    std::unique_ptr<FocusStats> _stats;
    // Read through the callbacks on every request, so changing these mid-test moves the clock or
    // the zone.
    QDateTime _now;
    QTimeZone _zone = kBerlin;
};

void FocusStatsTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    _settings = std::make_unique<QSettings>(_dir->filePath("halvo.ini"), QSettings::IniFormat);
    _notifier = std::make_unique<BlockingNotifier>();
    _now = berlin(2025, 3, 7, 12, 0);
    // Restored here because storesStretchOnTheDayItEnds changes the zone per row.
    _zone = kBerlin;
}

void FocusStatsTest::cleanup()
{
    // The stats object goes first because it was built over the settings and the notifier.
    _stats.reset();
    _notifier.reset();
    _settings.reset();
    _dir.reset();
}

FocusStats &FocusStatsTest::makeStats()
{
    FocusStats::Options options;
    options.now = [this] { return _now; };
    options.timeZone = [this] { return _zone; };
    // Each call replaces _stats; keepsTotalsAcrossRestarts relies on this to load from a fresh
    // QSettings.
    _stats = std::make_unique<FocusStats>(*_settings, *_notifier, options);
    return *_stats;
}

// Delivery is queued, so a notification takes effect on the next turn of the event loop.
void FocusStatsTest::notify(bool active)
{
    Q_EMIT _notifier->halvoBlockingChanged(active);
    QCoreApplication::processEvents();
}

void FocusStatsTest::storesStretchOnTheDayItEnds_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QVariantMap>("days");
    QTest::addColumn<QString>("formatted");
    // 10:00 to 11:30 is 5400 seconds, shown as 1h 30m.
    QTest::newRow("90 minutes today")
        << berlin(2025, 3, 7, 10, 0) << berlin(2025, 3, 7, 11, 30) << QByteArray("Europe/Berlin")
        << QVariantMap{{"2025-03-07", 5400}} << "1h 30m";
    // 23:50 to 00:20 is 1800 seconds, all stored under the 7th.
    QTest::newRow("across midnight counts on the later day")
        << berlin(2025, 3, 6, 23, 50) << berlin(2025, 3, 7, 0, 20) << QByteArray("Europe/Berlin")
        << QVariantMap{{"2025-03-07", 1800}} << "30m";
    // 23:00 UTC on the 6th is already the 7th in Kiritimati (UTC+14).
    QTest::newRow("day key in the user's time zone")
        << QDateTime(QDate(2025, 3, 6), QTime(22, 0), QTimeZone::utc())
        << QDateTime(QDate(2025, 3, 6), QTime(23, 0), QTimeZone::utc())
        << QByteArray("Pacific/Kiritimati") << QVariantMap{{"2025-03-07", 3600}} << "1h 0m";
    // 999 milliseconds is under one whole second, so no day entry is written and the week reads
    // 0m.
    QTest::newRow("shorter than a second is dropped")
        << berlin(2025, 3, 7, 10, 0) << berlin(2025, 3, 7, 10, 0).addMSecs(999)
        << QByteArray("Europe/Berlin") << QVariantMap{} << "0m";
}

void FocusStatsTest::storesStretchOnTheDayItEnds()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    QFETCH(QByteArray, zone);
    QFETCH(QVariantMap, days);
    QFETCH(QString, formatted);
    // The validity check catches a system that lacks this zone's data.
    _zone = QTimeZone(zone);
    QVERIFY(_zone.isValid());
    _now = start;
    FocusStats &stats = makeStats();
    notify(true);
    _now = end;
    notify(false);
    QCOMPARE(stored(), days);
    QCOMPARE(stats.formattedWeek(), formatted);
}

void FocusStatsTest::secondActiveDoesNotRestartTheStretch()
{
    makeStats();
    notify(true);
    // The second active signal, 600 s in, keeps the original start, so the stored stretch is 1200
    // s, not 600.
    _now = _now.addSecs(600);
    notify(true);
    _now = _now.addSecs(600);
    notify(false);
    QCOMPARE(stored(), (QVariantMap{{"2025-03-07", 1200}}));
}

void FocusStatsTest::inactiveWithoutStretchStoresNothing()
{
    _settings->setValue("focusDailySeconds", QVariantMap{{"2025-03-06", qint64(60)}});
    FocusStats &stats = makeStats();
    notify(false);
    // With no open stretch, the existing day is left as it was and still counts in the week.
    QCOMPARE(stored(), (QVariantMap{{"2025-03-06", 60}}));
    QCOMPARE(stats.weekSeconds(), 60);
}

void FocusStatsTest::sumsTheSevenDayWindowAndPrunesOldDays()
{
    QVariantMap days;
    for (int back = 0; back <= 6; ++back)
        days.insert(_now.date().addDays(-back).toString("yyyy-MM-dd"), qint64(100));
    days.insert("2025-03-08", qint64(5));        // tomorrow counts too
    days.insert("2025-02-28", qint64(10000));    // 7 days back: kept, not counted
    days.insert("2025-02-06", qint64(10000));    // 29 days back: kept
    days.insert("2025-02-05", qint64(10000));    // 30 days back, before now - 30 days: pruned
    days.insert("2025-02-04", qint64(10000));    // 31 days back: pruned
    days.insert("hello", qint64(7));             // not a date: kept, never counted
    _settings->setValue("focusDailySeconds", days);

    FocusStats &stats = makeStats();
    QCOMPARE(stats.weekSeconds(), 705);
    QVariantMap expected = days;
    expected.remove("2025-02-05");
    expected.remove("2025-02-04");
    QCOMPARE(stored(), expected);
}

void FocusStatsTest::replacesAnUnreadableStoredValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("one string value")
        << QVariant(QVariantMap{{"2025-03-06", qint64(100)}, {"2025-03-05", QString("50")}});
    QTest::newRow("one fractional value")
        << QVariant(QVariantMap{{"2025-03-06", qint64(100)}, {"2025-03-05", 1.5}});
    QTest::newRow("not a map") << QVariant(QStringList{"2025-03-06"});
}

void FocusStatsTest::replacesAnUnreadableStoredValue()
{
    QFETCH(QVariant, value);
    _settings->setValue("focusDailySeconds", value);
    FocusStats &stats = makeStats();
    // One unreadable entry voids the whole stored value, including the readable 100 on the 6th.
    QCOMPARE(stats.weekSeconds(), 0);
    notify(true);
    _now = _now.addSecs(90);
    notify(false);
    // The old value is replaced, not merged, so only the new day remains.
    QCOMPARE(stored(), (QVariantMap{{"2025-03-07", 90}}));
}

void FocusStatsTest::countsTheOpenStretchAsOfTheLastRecomputation()
{
    FocusStats &stats = makeStats();
    QSignalSpy changed(&stats, &FocusStats::weekSecondsChanged);
    notify(true);
    _now = _now.addSecs(120);
    notify(true); // recomputes; the stretch stays open from its first start
    QCOMPARE(stats.weekSeconds(), 120);
    _now = _now.addSecs(3600);
    // weekSeconds is not live: an hour later it still reports the 120 computed at the second
    // notify.
    QCOMPARE(stats.weekSeconds(), 120);
    // A single change signal, from 0 to 120 at the second notify.
    QCOMPARE(changed.size(), 1);
    // An open stretch is counted in the week but not stored until it ends.
    QVERIFY(stored().isEmpty());
}

void FocusStatsTest::keepsTotalsAcrossRestarts()
{
    makeStats();
    notify(true);
    _now = _now.addSecs(300);
    notify(false);
    _stats.reset();
    // A new QSettings over the same file, so the total has to come from disk.
    _settings = std::make_unique<QSettings>(_dir->filePath("halvo.ini"), QSettings::IniFormat);
    QCOMPARE(makeStats().weekSeconds(), 300);
}

void FocusStatsTest::formatsTheWeek_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0m";
    QTest::newRow("just under an hour") << qint64(3599) << "59m";
    QTest::newRow("one hour") << qint64(3600) << "1h 0m";
    // 43559 s is 12 h 5 min 59 s, and the leftover seconds are dropped, not rounded up.
    QTest::newRow("twelve hours five") << qint64(12 * 3600 + 5 * 60 + 59) << "12h 5m";
}

void FocusStatsTest::formatsTheWeek()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(halvo::sync::formatFocusWeek(seconds), text);
}

QTEST_GUILESS_MAIN(FocusStatsTest)
#include "focus_stats_test.moc"
