// The setup screen's decisions: when the extension counts as installed, when the escape link
// shows, and that nothing runs while the screen is not shown.
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/ui/browser_setup_view_model.h"

#include <QSignalSpy>
#include <QtTest>

using namespace halvo;
using namespace std::chrono_literals;
using ui::BrowserSetupViewModel;

namespace {

// A fixed clock, so contact ages in the tests are exact.
const QDateTime kNow(QDate(2025, 3, 14), QTime(9, 41), QTimeZone::utc());
const QUrl kStore(QStringLiteral("https://extensions.example/halvo"));

struct Harness {
    // The defaults are 40s before the escape link and 1.5s between checks; tests shorten them when
    // they wait on timers.
    explicit Harness(std::chrono::milliseconds escapeDelay = 40s, std::chrono::milliseconds poll = 1500ms)
    {
        BrowserSetupViewModel::Options options;
        options.storePage = kStore;
        // Both lambdas read the harness fields at call time, so a test moves the clock or the last
        // contact just by assigning them.
        options.lastContact = [this] { return contact; };
        options.now = [this] { return now; };
        options.escapeDelay = escapeDelay;
        options.pollInterval = poll;
        model = std::make_unique<BrowserSetupViewModel>(opener, options);
        // Counts how often setup completes.
        completed = std::make_unique<QSignalSpy>(model.get(), &BrowserSetupViewModel::completed);
    }

    filtercontrol::FakeUrlOpener opener;
    std::optional<QDateTime> contact;
    QDateTime now = kNow;
    std::unique_ptr<BrowserSetupViewModel> model;
    std::unique_ptr<QSignalSpy> completed;
};

} // namespace

class BrowserSetupViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recentContactCompletes_data()
    {
        QTest::addColumn<std::optional<qint64>>("ageMs");
        QTest::addColumn<bool>("completes");
        QTest::newRow("never contacted") << std::optional<qint64>() << false;
        QTest::newRow("just now") << std::optional<qint64>(0) << true;
        QTest::newRow("12.0 s ago") << std::optional<qint64>(12'000) << true;
        // 12.0s completes and 12.5s does not, so a contact stops counting as recent somewhere
        // between the two.
        QTest::newRow("12.5 s ago") << std::optional<qint64>(12'500) << false;
        // A contact time later than now also counts as recent.
        QTest::newRow("in the future") << std::optional<qint64>(-60'000) << true;
    }

    // An extension that already polls completes the setup as the screen appears, without a click.
    void recentContactCompletes()
    {
        QFETCH(std::optional<qint64>, ageMs);
        QFETCH(bool, completes);
        Harness h;
        if (ageMs)
            h.contact = kNow.addMSecs(-*ageMs);
        h.model->appear();
        QCOMPARE(h.completed->size(), completes ? 1 : 0);
        // Completing on appear opens no store page.
        QVERIFY(h.opener.opened.isEmpty());
    }

    void aStaleContactStaysStaleAndANewOneCompletesOnTheNextCheck()
    {
        Harness h(40s, 20ms);
        h.contact = kNow.addMSecs(-12'500);
        h.model->appear();
        // 1.5s later the contact is 14s old and still stale on an explicit check.
        h.now = kNow.addMSecs(1'500);
        h.model->checkForExtension();
        QCOMPARE(h.completed->size(), 0);
        h.contact = h.now; // the extension starts polling
        // Once the contact is current, the 20ms check timer completes setup without any call from
        // the test.
        QTRY_COMPARE(h.completed->size(), 1);
        // Completed once; later checks do nothing, the screen is done.
        QTest::qWait(60);
        QCOMPARE(h.completed->size(), 1);
    }

    void nothingIsCheckedWhileTheScreenIsNotShown()
    {
        Harness h(40s, 10ms);
        h.contact = kNow;
        // A check before appear does nothing, even with a current contact.
        h.model->checkForExtension();
        QCOMPARE(h.completed->size(), 0);
        h.model->appear();
        QCOMPARE(h.completed->size(), 1);
        // A second appear checks again and completes once more; disappear then stops the 10ms
        // checks, so the count stays at two.
        h.model->appear();
        h.model->disappear();
        QCOMPARE(h.completed->size(), 2);
        QTest::qWait(50);
        QCOMPARE(h.completed->size(), 2);
    }

    void escapeLinkAppearsOnlyAfterTheWaitThatTheClickStarted()
    {
        Harness h(80ms);
        h.model->appear();
        // 200ms passes the 80ms delay, yet without a click the link stays hidden.
        QTest::qWait(200);
        QCOMPARE(h.model->showEscape(), false); // no click, no link

        h.model->getExtension();
        QCOMPARE(h.opener.opened, QList<QUrl>{kStore});
        QVERIFY(h.model->waiting());
        QCOMPARE(h.model->showEscape(), false);
        // The link appears only after the delay that the click started.
        QTRY_VERIFY(h.model->showEscape());

        // Opening the page again changes nothing.
        h.model->openStorePageAgain();
        QCOMPARE(h.opener.opened.size(), 2);
        QVERIFY(h.model->waiting());
        QVERIFY(h.model->showEscape());

        // Skipping completes setup.
        h.model->skip();
        QCOMPARE(h.completed->size(), 1);
    }

    void leavingForgetsTheWaitAndStopsItsTimer()
    {
        Harness h(80ms);
        h.model->appear();
        h.model->getExtension();
        // Disappearing drops the wait, so its escape timer never shows the link.
        h.model->disappear();
        QTest::qWait(200);
        QCOMPARE(h.model->showEscape(), false);
        h.model->appear();
        QCOMPARE(h.model->waiting(), false); // the call-to-action again
        QCOMPARE(h.model->showEscape(), false);
    }

    void aStorePageThatCannotOpenStillWaits()
    {
        Harness h;
        // The opener reports failure, yet the model still enters waiting.
        h.opener.opens = false;
        h.model->appear();
        h.model->getExtension();
        QVERIFY(h.model->waiting());
    }
};

QTEST_GUILESS_MAIN(BrowserSetupViewModelTest)
#include "browser_setup_view_model_test.moc"
