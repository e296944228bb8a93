// The main window's text and state rules, as tables.
#include "app/account/profile_row.h"
#include "app/ui/content/favicon_service.h"
#include "app/ui/content/main_page_state.h"
#include "app/ui/content/session_time.h"
#include "app/ui/content/setup_card_content.h"
#include "app/ui/content/site_text.h"
#include "app/ui/content/version_text.h"

#include <QTest>

using namespace halvo;
using namespace halvo::ui;
using Status = filtercontrol::FilterController::Status;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Favicon prefix handed to faviconAddress. Each expected address is this text, then the host in
// its ASCII form, then ".ico".
const QUrl kPrefix(QStringLiteral("https://icons.example.net/ip3/"));
// A fixed start instant for the timer and main-page rows. The timer rows offset from it with
// addMSecs, so no result depends on the wall clock.
const QDateTime kStart(QDate(2025, 3, 7), QTime(9, 0), Qt::UTC);

// Returns a typed empty optional so the table's stream operator matches the std::optional<QString>
// column; a bare std::nullopt has a different type.
std::optional<QString> absent()
{
    return std::nullopt;
}

} // namespace

// Each slot named X_data fills a table, and QTest then runs X once per row, reading the columns
// through QFETCH or QTEST.
class ContentRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void siteTexts_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("favicon"); // empty: no address, the globe

        const QString example = kPrefix.toString() + "example.com.ico";
        QTest::newRow("upper case with a trailing space")
            << "WWW.Example.COM " << "example.com" << "Example" << example;
        QTest::newRow("web address with scheme and path")
            << "https://www.example.com/some/page?q=1" << "example.com" << "Example" << example;
        QTest::newRow("plain") << "example.com" << "example.com" << "Example" << example;
        QTest::newRow("tabs and no-break spaces trimmed")
            << "\t\u00a0example.com\u2003" << "example.com" << "Example" << example;
        QTest::newRow("only the first www. goes")
            << "www.www.example.com" << "www.example.com" << "Example"
            << kPrefix.toString() + "www.example.com.ico";
        QTest::newRow("subdomain") << "m.example.org" << "m.example.org" << "Example"
                                   << kPrefix.toString() + "m.example.org.ico";
        // The labels are news, example, co and uk. The second-to-last is "co", so the label is
        // "Co"; no list of public suffixes is consulted.
        QTest::newRow("second-to-last label, whatever it is")
            << "news.example.co.uk" << "news.example.co.uk" << "Co"
            << kPrefix.toString() + "news.example.co.uk.ico";
        QTest::newRow("single label") << "intranet" << "intranet" << "Intranet"
                                      << kPrefix.toString() + "intranet.ico";
        // When nothing of a host is left after stripping, all three outputs are empty.
        QTest::newRow("scheme only") << "://" << "" << "" << "";
        QTest::newRow("path only") << "/videos" << "" << "" << "";
        QTest::newRow("blank") << "   " << "" << "" << "";
        // The host keeps its inner space and still gets a label, but no favicon address is built
        // for it.
        QTest::newRow("space inside the host")
            << "exa mple.com" << "exa mple.com" << "Exa mple" << "";
        QTest::newRow("a line break is not trimmed")
            << "example.com\n" << "example.com\n" << "Example" << "";
        QTest::newRow("empty labels skipped") << "..example..com." << "..example..com." << "Example"
                                              << "";
        QTest::newRow("port stays in the host")
            << "example.com:8080" << "example.com:8080" << "Example" << "";
        // A Unicode host is shown in Unicode and fetched by its ASCII-compatible form. The next
        // row checks the reverse: an entry already in ASCII form still gets a Unicode label.
        QTest::newRow("internationalised name")
            << "https://Bücher.de/" << "bücher.de" << "Bücher"
            << kPrefix.toString() + "xn--bcher-kva.de.ico";
        QTest::newRow("internationalised name stored in its ASCII form")
            << "xn--bcher-kva.de" << "xn--bcher-kva.de" << "Bücher"
            << kPrefix.toString() + "xn--bcher-kva.de.ico";
        QTest::newRow("non-Latin script")
            << "例子.测试" << "例子.测试" << "例子"
            << kPrefix.toString() + "xn--fsqu00a.xn--0zwm56d.ico";
        QTest::newRow("non-Latin script stored in its ASCII form")
            << "xn--fsqu00a.xn--0zwm56d" << "xn--fsqu00a.xn--0zwm56d" << "例子"
            << kPrefix.toString() + "xn--fsqu00a.xn--0zwm56d.ico";
        // Capitalising uppercases the base letter and keeps the combining accent after it, so the
        // label does not split the combined character.
        QTest::newRow("first character a combined letter")
            << "e\u0301cole.fr" << "e\u0301cole.fr" << "E\u0301cole"
            << kPrefix.toString() + "xn--cole-9oa.fr.ico";
    }

    // The three functions each receive the raw entry. The address is compared in its fully encoded
    // form, and an empty optional is mapped to an empty string so it matches the table.
    void siteTexts()
    {
        QFETCH(QString, entry);
        QFETCH(QString, host);
        QFETCH(QString, label);
        QFETCH(QString, favicon);
        QCOMPARE(siteHost(entry), host);
        QCOMPARE(siteLabel(entry), label);
        const auto address = faviconAddress(kPrefix, entry);
        QCOMPARE(address ? address->toString(QUrl::FullyEncoded) : QString(), favicon);
    }

    // A value is accepted only when it is https, or http on the loopback address, and only with a
    // trailing slash. Every other value, including one that is not text, falls back to
    // kDefaultFaviconService.
    void faviconServiceSetting_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("prefix");
        const QString fallback = kDefaultFaviconService;
        QTest::newRow("not set") << QJsonValue() << fallback;
        QTest::newRow("https") << QJsonValue("https://icons.example.net/v1/")
                               << "https://icons.example.net/v1/";
        QTest::newRow("http on loopback") << QJsonValue("http://127.0.0.1:8081/icons/")
                                          << "http://127.0.0.1:8081/icons/";
        QTest::newRow("http elsewhere") << QJsonValue("http://icons.example.net/") << fallback;
        QTest::newRow("no trailing slash") << QJsonValue("https://icons.example.net/v1") << fallback;
        QTest::newRow("another scheme") << QJsonValue("file:///tmp/icons/") << fallback;
        QTest::newRow("not text") << QJsonValue(42) << fallback;
    }

    // A null value means the key is left out of the dictionary altogether. The warning is expected
    // only when a value was given and then rejected. QTest fails if an ignored message never
    // arrives, so the unset row must not register one.
    void faviconServiceSetting()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, prefix);
        QJsonObject values;
        if (!value.isNull())
            values.insert(kFaviconServiceKey, value);
        if (prefix == kDefaultFaviconService && !value.isNull())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("FAVICON_SERVICE_URL is not"));
        QCOMPARE(faviconServicePrefix(account::InfoDictionary(values)).toString(), prefix);
    }

    // An absent name, or one made only of spaces, tabs or no-break spaces, shows "Focus". Any
    // other name is shown as it is, untrimmed, and a lone line break counts as text.
    void focusPillNames_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("absent") << absent() << "Focus";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "Focus";
        QTest::newRow("three spaces") << std::optional<QString>("   ") << "Focus";
        QTest::newRow("tab and no-break space") << std::optional<QString>("\t\u00a0") << "Focus";
        QTest::newRow("leading spaces kept") << std::optional<QString>("  Deep Work")
                                             << "  Deep Work";
        QTest::newRow("a line break is not blank") << std::optional<QString>("\n") << "\n";
    }

    void focusPillNames()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, shown);
        QCOMPARE(focusPillName(name), shown);
    }

    // The first column is milliseconds after kStart. Part-seconds are dropped, so 999 ms gives
    // 00:00, and negative offsets clamp to zero. The hour group is empty below 3600 s, and hours
    // are not wrapped at a day: 90,061,000 ms is 90,061 s, which is 25 h 1 m 1 s.
    void sessionTimer_data()
    {
        QTest::addColumn<qint64>("msSinceStart");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("seconds");
        QTest::newRow("start") << qint64(0) << "" << "00" << "00";
        QTest::newRow("start in the future") << qint64(-90'000) << "" << "00" << "00";
        QTest::newRow("just before a second") << qint64(999) << "" << "00" << "00";
        QTest::newRow("5 s") << qint64(5'000) << "" << "00" << "05";
        QTest::newRow("59 m 59 s") << qint64(3'599'999) << "" << "59" << "59";
        QTest::newRow("hour group at exactly 3600 s") << qint64(3'600'000) << "01" << "00" << "00";
        QTest::newRow("1 h 2 m 3 s") << qint64(3'723'000) << "01" << "02" << "03";
        QTest::newRow("a day is not wrapped") << qint64(90'061'000) << "25" << "01" << "01";
        QTest::newRow("100 h") << qint64(360'000'000) << "100" << "00" << "00";
    }

    // elapsedSeconds measures the gap between two instants, and sessionTimeGroups splits it into
    // groups. The last check requires the elapsed value never to go negative, even when the start
    // lies in the future.
    void sessionTimer()
    {
        QFETCH(qint64, msSinceStart);
        QFETCH(QString, hours);
        QFETCH(QString, minutes);
        QFETCH(QString, seconds);
        const SessionTimeGroups groups =
            sessionTimeGroups(elapsedSeconds(kStart, kStart.addMSecs(msSinceStart)));
        QCOMPARE(groups.hours, hours);
        QCOMPARE(groups.minutes, minutes);
        QCOMPARE(groups.seconds, seconds);
        QVERIFY(groups.elapsed >= 0);
    }

    // isBlocking × activeSince × weekSeconds × availableVersion; the focus name and the card
    // have their own tables.
    void mainPage_data()
    {
        QTest::addColumn<bool>("blocking");
        QTest::addColumn<bool>("since");
        QTest::addColumn<qint64>("weekSeconds");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("disc");
        QTest::addColumn<bool>("activeSession");
        QTest::addColumn<bool>("timer");
        QTest::addColumn<bool>("sites");
        QTest::addColumn<QString>("weekly");
        QTest::addColumn<bool>("chip");

        // The disc text follows blocking alone, and sites show whenever blocking. The timer needs
        // both blocking and a start. The weekly line appears only when not blocking and the week
        // has seconds. The update chip appears whenever a version string is given.
        QTest::newRow("inactive, no week") << false << false << qint64(0) << "" << "Inactive"
                                           << false << false << false << "" << false;
        QTest::newRow("inactive, 59 s this week")
            << false << false << qint64(59) << "" << "Inactive" << false << false << false
            << "0m blocked this week" << false;
        QTest::newRow("inactive with a stale start, week, update")
            << false << true << qint64(5400) << "2.0" << "Inactive" << false << false << false
            << "1h 30m blocked this week" << true;
        QTest::newRow("blocking with a start") << true << true << qint64(5400) << "" << "Blocking"
                                               << true << true << true << "" << false;
        QTest::newRow("blocking without a start")
            << true << false << qint64(0) << "2.0" << "Blocking" << true << false << true << ""
            << true;
    }

    // The weekly duration is formatted here, in the test, and passed in; mainPageState appends "
    // blocked this week" to it. The focus name must pass through unchanged in every row.
    void mainPage()
    {
        QFETCH(bool, blocking);
        QFETCH(bool, since);
        QFETCH(qint64, weekSeconds);
        QFETCH(QString, version);
        // Minutes left over after whole hours. 59 s gives 0, shown as "0m". 5400 s gives 5400 /
        // 3600 = 1 hour and (5400 % 3600) / 60 = 30, shown as "1h 30m".
        const qint64 m = (weekSeconds % 3600) / 60;
        const QString formatted = weekSeconds < 3600
            ? QStringLiteral("%1m").arg(m)
            : QStringLiteral("%1h %2m").arg(weekSeconds / 3600).arg(m);
        const MainPageState state = mainPageState(
            {blocking, since ? std::optional(kStart) : std::nullopt, QStringLiteral("Work"),
             weekSeconds, formatted, version});
        QTEST(state.discText, "disc");
        QTEST(state.showsActiveSession, "activeSession");
        QTEST(state.showsTimer, "timer");
        QTEST(state.showsSites, "sites");
        QTEST(state.weeklyText, "weekly");
        QTEST(state.showsUpdateChip, "chip");
        QCOMPARE(state.focusPillName, QStringLiteral("Work"));
    }

    // The card is visible only for Failed, NeedsApproval and NeedsReboot. Failed shows the
    // controller's message verbatim as the body and retries activation. NeedsApproval lists two
    // steps and uses the Approve action. NeedsReboot has fixed text and checks again through
    // Activate. Every other status hides the card with no action.
    void setupCard_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("action");

        const QString lines = QStringLiteral("First line\nsecond line\nthird line");
        QTest::newRow("failed, message of several lines")
            << int(Status::Failed) << lines << true << "Filter error" << lines << 0 << "Retry"
            << int(SetupCardAction::Activate);
        QTest::newRow("needs approval")
            << int(Status::NeedsApproval) << "" << true << "Finish setup to start blocking" << ""
            << 2 << "Allow Halvo" << int(SetupCardAction::Approve);
        QTest::newRow("needs restart")
            << int(Status::NeedsReboot) << "" << true << "Restart to finish setup"
            << "Your system needs a restart to switch Halvo\u2019s filter on. Restart your "
               "computer, then blocking starts automatically."
            << 0 << "Check again" << int(SetupCardAction::Activate);
        // addRow formats each hidden row's name from the enum value, because row names must differ
        // from one another.
        for (Status hidden : {Status::Unknown, Status::Installing, Status::Enabled, Status::Disabled})
            QTest::addRow("hidden while %d", int(hidden))
                << int(hidden) << "" << false << "" << "" << 0 << "" << int(SetupCardAction::None);
    }

    // The status and message travel as plain ints and strings in the table and are rebuilt into
    // the input here.
    void setupCard()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        const SetupCardContent card = setupCardContent({Status(status), message});
        QTEST(card.visible, "visible");
        QTEST(card.title, "title");
        QTEST(card.body, "body");
        QTEST(int(card.steps.size()), "steps");
        QTEST(card.buttonText, "button");
        QTEST(int(card.action), "action");
        // Only the approval card carries a note; for every other status it must be empty.
        QCOMPARE(card.note.isEmpty(), Status(status) != Status::NeedsApproval);
    }

    // The short version and the build number are read from the info dictionary separately. A
    // missing value, or one that is not text such as the number 1.2, is shown as an em dash.
    void versionLine_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << QJsonObject{{"CFBundleShortVersionString", "1.2"},
                                             {"CFBundleVersion", "34"}}
                              << "1.2 (34)";
        QTest::newRow("build missing") << QJsonObject{{"CFBundleShortVersionString", "1.2"}}
                                       << "1.2 (\u2014)";
        QTest::newRow("neither") << QJsonObject{} << "\u2014 (\u2014)";
        QTest::newRow("not text") << QJsonObject{{"CFBundleShortVersionString", 1.2},
                                                 {"CFBundleVersion", "34"}}
                                  << "\u2014 (34)";
    }

    void versionLine()
    {
        QFETCH(QJsonObject, info);
        QTEST(versionText(account::InfoDictionary(info)), "text");
    }

    // Whole days in the user's calendar: a day counts once its time of day is reached again.
    void memberDays_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("days");
        // Counting is by elapsed whole days in the given zone, not by how many calendar dates were
        // crossed.
        QTest::newRow("same moment") << "2024-05-01T10:00:00Z" << "2024-05-01T10:00:00Z"
                                     << QByteArray("UTC") << 0;
        QTest::newRow("one second short of a day")
            << "2024-05-01T10:00:00Z" << "2024-05-02T09:59:59Z" << QByteArray("UTC") << 0;
        QTest::newRow("exactly a day") << "2024-05-01T10:00:00Z" << "2024-05-02T10:00:00Z"
                                       << QByteArray("UTC") << 1;
        // This crosses into the next date but lasts only twenty minutes, so it counts zero days.
        QTest::newRow("past midnight is not a day")
            << "2024-05-01T23:50:00Z" << "2024-05-02T00:10:00Z" << QByteArray("UTC") << 0;
        // 23:50 to 00:10 in Tokyo, while it is afternoon in UTC.
        QTest::newRow("past midnight in another zone")
            << "2024-05-01T14:50:00Z" << "2024-05-01T15:10:00Z" << QByteArray("Asia/Tokyo") << 0;
        // 03:00 UTC is late evening of the previous day in New York at both ends. The year spanned
        // contains a leap day, so it counts 366 days.
        QTest::newRow("a year in New York")
            << "2023-05-01T03:00:00Z" << "2024-05-01T03:00:00Z" << QByteArray("America/New_York")
            << 366;
        // The spring-forward day is 23 hours long; the calendar still counts one day.
        QTest::newRow("across a clock change")
            << "2024-03-30T09:00:00Z" << "2024-03-31T08:00:00Z" << QByteArray("Europe/Berlin")
            << 1;
    }

    // The ISO strings end in Z, so both instants are UTC. The zone argument alone decides which
    // calendar the days are counted in.
    void memberDays()
    {
        QFETCH(QString, since);
        QFETCH(QString, now);
        QFETCH(QByteArray, zone);
        QTEST(account::wholeDaysBetween(QDateTime::fromString(since, Qt::ISODate),
                                        QDateTime::fromString(now, Qt::ISODate), QTimeZone(zone)),
              "days");
    }
};

// Runs under a core application without a GUI, since these functions need no window.
QTEST_GUILESS_MAIN(ContentRulesTest)
#include "content_rules_test.moc"
