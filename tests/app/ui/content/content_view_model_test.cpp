// The main window's view-models against the real managers, driven through their fakes.
#include "app/ui/content/content_view_model.h"
#include "app/ui/content/profile_view_model.h"

#include "content_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace halvo;
using namespace halvo::ui;
using namespace halvo::testing;
using Page = ContentViewModel::Page;
using Kind = filtercontrol::ActivationAnswer::Kind;
using CardKind = FilterSetupCardModel::Kind;

namespace {

const QUrl kIcons(QStringLiteral("https://icons.example.net/ip3/"));


} // namespace

class ContentViewModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ContentFixture> f;
    std::unique_ptr<ContentViewModel> vm;

    // The timer's clock reads f->now through the captured this, so tests move time by assigning to
    // f->now instead of waiting, and the lambda also sees a fixture replaced in a later init.
    void makeViewModel()
    {
        ContentViewModel::Options options;
        options.faviconServicePrefix = kIcons;
        options.timer.now = [this] { return f->now; };
        vm = std::make_unique<ContentViewModel>(
            ContentViewModel::Sources{f->sessions, f->stats, f->filter, f->updater, f->auth}, options);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<ContentFixture>();
        // Every test starts with the window not yet shown, which several checks below rely on: the
        // timer is not running until setWindowVisible(true).
        makeViewModel();
    }

    void cleanup()
    {
        // Destroyed in reverse order of creation: the view-model goes first because it was built
        // over the fixture's managers and reads the fixture's clock.
        vm.reset();
        f.reset();
    }

    // Walks the main page through no session, a full session, a session with blank details and
    // back to none, checking every text and flag at each stage.
    void followsASessionFromStartToEnd()
    {
        // 5400 seconds is 90 minutes, which the weekly line shows as "1h 30m".
        f->setWeekSeconds(5400);
        QCOMPARE(vm->discText(), QStringLiteral("Inactive"));
        QCOMPARE(vm->weeklyText(), QStringLiteral("1h 30m blocked this week"));
        QVERIFY(!vm->showsSites());

        // Only at least one emission is required, since the number of mainPageChanged signals for
        // a single sessions update is not pinned down.
        QSignalSpy changes(vm.get(), &ContentViewModel::mainPageChanged);
        // Started 3723 s ago, that is 1 h 2 min 3 s, so the timer's hours field reads "01".
        const QDateTime started = f->now.addSecs(-3723);
        // The hosts are mixed-case, one has a leading www and a trailing space. The expectations
        // below show the first labelled "Example" with a favicon for example.com, and the second
        // labelled "Co".
        f->setSessions({ContentFixture::blockingRow({"WWW.Example.COM ", "news.example.co.uk"}, started,
                                                    QStringLiteral("Deep Work"))});
        QVERIFY(changes.size() >= 1);
        QCOMPARE(vm->discText(), QStringLiteral("Blocking"));
        QVERIFY(vm->showsActiveSession());
        QVERIFY(vm->showsTimer());
        QVERIFY(vm->showsSites());
        // The weekly total is hidden while a session is active and comes back only when none is.
        QCOMPARE(vm->weeklyText(), QString());
        QCOMPARE(vm->focusPillName(), QStringLiteral("Deep Work"));
        QCOMPARE(vm->timer()->since(), started);
        QCOMPARE(vm->timer()->hours(), QStringLiteral("01"));
        QCOMPARE(vm->sites()->count(), 2);
        const QModelIndex first = vm->sites()->index(0);
        QCOMPARE(first.data(BlockedSitesModel::LabelRole).toString(), QStringLiteral("Example"));
        QCOMPARE(first.data(BlockedSitesModel::FaviconSourceRole).toString(),
                 QStringLiteral("image://favicon/example.com"));
        QCOMPARE(vm->sites()->index(1).data(BlockedSitesModel::LabelRole).toString(), QStringLiteral("Co"));

        // A blank preset name, and a session without a start time.
        f->setSessions({ContentFixture::blockingRow({}, std::nullopt, QStringLiteral("   "))});
        // A preset name of only spaces falls back to "Focus".
        QCOMPARE(vm->focusPillName(), QStringLiteral("Focus"));
        QVERIFY(vm->showsActiveSession());
        // Without a start time the session card still shows, but there is nothing for the timer to
        // count from.
        QVERIFY(!vm->showsTimer());
        QCOMPARE(vm->sites()->count(), 0);

        f->setSessions({});
        QCOMPARE(vm->discText(), QStringLiteral("Inactive"));
        QVERIFY(!vm->showsActiveSession());
        // When the session ends, the timer's start is cleared as well, not left at the last
        // session's time.
        QVERIFY(!vm->timer()->since().isValid());
    }

    void updateChipFollowsTheUpdater()
    {
        // The chip follows the updater's available version: a non-empty version shows it and an
        // empty one hides it again.
        QVERIFY(!vm->showsUpdateChip());
        f->updater.setAvailableVersion(QStringLiteral("2.0"));
        QVERIFY(vm->showsUpdateChip());
        // A check asked for from the view-model counts as a user check on the updater.
        vm->checkForUpdates();
        QCOMPARE(f->updater.userChecks, 1);
        f->updater.setAvailableVersion(QString());
        QVERIFY(!vm->showsUpdateChip());
    }

    void pagesSwitchAsDesignedAndReset()
    {
        // The page only matters while a window exists, so the window is shown first.
        vm->setWindowVisible(true);
        QCOMPARE(vm->page(), Page::Main);
        vm->showProfile();
        vm->showInfo();
        QCOMPARE(vm->page(), Page::Info);
        vm->closeInfo(); // back to the profile, not to the main page
        QCOMPARE(vm->page(), Page::Profile);
        vm->closeProfile();
        QCOMPARE(vm->page(), Page::Main);

        // Minimised, the page stays; closed, the next window opens on the main page.
        vm->showProfile();
        // Hiding keeps the page, but windowClosed resets it, so a reopened window starts on Main.
        vm->setWindowVisible(false);
        QCOMPARE(vm->page(), Page::Profile);
        vm->windowClosed();
        QCOMPARE(vm->page(), Page::Main);

        // Another user, or none: the main page.
        vm->setWindowVisible(true);
        vm->showProfile();
        // A change of signed-in user sends a visible window back to Main, even from the profile
        // page.
        f->signIn();
        QVERIFY(f->auth.userId());
        QCOMPARE(vm->page(), Page::Main);
    }

    // Ticks only while the window shows the main page and a session with a start is active.
    void timerRunsOnlyWhileShownAndActive()
    {
        SessionTimerModel *timer = vm->timer();
        QVERIFY(!timer->isRunning()); // no session, window closed
        vm->setWindowVisible(true);
        QVERIFY(!timer->isRunning()); // no session
        // Started 4250 ms ago, so 4 whole seconds have passed, and the next whole second of the
        // session falls 750 ms later. Ticks follow the session's start, not the wall clock.
        f->setSessions({ContentFixture::blockingRow({"a.com"}, f->now.addMSecs(-4'250), {})});
        QVERIFY(timer->isRunning());
        QCOMPARE(timer->seconds(), QStringLiteral("04"));
        QCOMPARE(timer->msUntilNextTick(), 750); // on the second boundaries of the start

        // Moving the clock exactly 750 ms lands on the 5-second mark, so one tick emits once, and
        // the next one is a full 1000 ms away.
        f->now = f->now.addMSecs(750);
        QSignalSpy ticks(timer, &SessionTimerModel::timeChanged);
        timer->tick();
        QCOMPARE(ticks.size(), 1);
        QCOMPARE(timer->seconds(), QStringLiteral("05"));
        QCOMPARE(timer->msUntilNextTick(), 1000);

        // Any page other than Main stops the timer, and returning to Main starts it again.
        vm->showProfile();
        QVERIFY(!timer->isRunning());
        vm->closeProfile();
        QVERIFY(timer->isRunning());
        vm->setWindowVisible(false);
        QVERIFY(!timer->isRunning());

        // Opened again an hour later: it shows the right time at once.
        f->now = f->now.addSecs(3600);
        vm->setWindowVisible(true);
        QVERIFY(timer->isRunning());
        QCOMPARE(timer->hours(), QStringLiteral("01"));
        QCOMPARE(timer->seconds(), QStringLiteral("05"));

        // Replacing the session with one that has no start stops the timer, just as having no
        // session does.
        f->setSessions({ContentFixture::blockingRow({"a.com"}, std::nullopt, {})});
        QVERIFY(!timer->isRunning());
        f->setSessions({});
        QVERIFY(!timer->isRunning());
    }

    void timerReallyTicksOnTheEventLoop()
    {
        // Unlike makeViewModel, timer.now is left unset and the session starts at the real current
        // UTC time. The test then waits up to 10 s for two timeChanged emissions driven by the
        // event loop.
        ContentViewModel::Options options;
        options.faviconServicePrefix = kIcons;
        vm = std::make_unique<ContentViewModel>(
            ContentViewModel::Sources{f->sessions, f->stats, f->filter, f->updater, f->auth}, options);
        vm->setWindowVisible(true);
        f->setSessions({ContentFixture::blockingRow({"a.com"}, QDateTime::currentDateTimeUtc(), {})});
        QSignalSpy ticks(vm->timer(), &SessionTimerModel::timeChanged);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 10'000);
        QVERIFY(vm->timer()->elapsed() >= 2);
    }

    void setupCardFollowsTheFilterAndRetries()
    {
        FilterSetupCardModel *card = vm->setupCard();
        QVERIFY(!card->isVisible());
        f->filter.activate();
        // Request 1 fails with a service name, code 7 and a message. The card shows generic text
        // with a Retry button, not the message itself.
        f->activator.answer(1, filtercontrol::ActivationAnswer::failed(
                                   {QStringLiteral("HalvoFilterService"), 7, QStringLiteral("socket gone")}));
        settle();
        QCOMPARE(card->kind(), CardKind::Failed);
        QCOMPARE(card->title(), QStringLiteral("Filter error"));
        QCOMPARE(card->body(), QStringLiteral("Couldn\u2019t start the content filter. Please try again."));
        QCOMPARE(card->buttonText(), QStringLiteral("Retry"));

        card->press(); // asks again; the card leaves until the answer comes
        QCOMPARE(f->activator.requests, 2);
        QVERIFY(!card->isVisible());
        // A reboot answer keeps the card, and pressing it asks for activation a third time.
        f->activator.answer(2, {Kind::WillCompleteAfterReboot, {}});
        settle();
        QCOMPARE(card->kind(), CardKind::NeedsReboot);
        card->press();
        QCOMPARE(f->activator.requests, 3);
    }

    void approvalRunsThePromptAndTheCardLeavesWhenAllowed()
    {
        FilterSetupCardModel *card = vm->setupCard();
        f->filter.activate();
        f->activator.answer(1, {Kind::NeedsApproval, {}});
        settle();
        QCOMPARE(card->kind(), CardKind::NeedsApproval);
        // Needing approval shows two steps and an "Allow Halvo" button, which runs the approval
        // command instead of asking for activation.
        QCOMPARE(card->steps().size(), 2);
        QCOMPARE(card->buttonText(), QStringLiteral("Allow Halvo"));

        // Refused in the password dialog: the card stays and says what to do.
        f->approvalRunner.outcome = {true, 126};
        QTest::ignoreMessage(QtInfoMsg, "approval ended without allowing (exit 126)");
        card->press();
        settle();
        // The exact command the runner was given, recorded once per press.
        QCOMPARE(f->approvalRunner.runs,
                 (QList<QStringList>{{"pkexec", "/usr/bin/halvo-filter", "allow-user", "ada"}}));
        QVERIFY(card->isVisible());
        QCOMPARE(card->kind(), CardKind::NeedsApproval);
        QVERIFY(!card->isBusy());
        QCOMPARE(card->approvalMessage(), QStringLiteral("Allow Halvo with your admin password, then try again."));
        QCOMPARE(f->activator.requests, 1);

        // Allowed: activation is asked again, the card leaves and the filter is set up.
        f->approvalRunner.outcome = {true, 0};
        card->press();
        settle();
        QCOMPARE(f->approvalRunner.runs.size(), 2);
        QCOMPARE(f->activator.requests, 2);
        QVERIFY(!card->isVisible());
        QCOMPARE(card->approvalMessage(), QString());
        f->activator.answer(2, {Kind::Completed, {}});
        // Retried until the Completed answer is reflected in the controller's status, which here
        // settles at Disabled.
        QTRY_COMPARE(f->filter.status(), filtercontrol::FilterController::Status::Disabled);
        QVERIFY(!card->isVisible());
    }

    void approvalPromptThatCannotStartKeepsTheCard()
    {
        FilterSetupCardModel *card = vm->setupCard();
        f->filter.activate();
        f->activator.answer(1, {Kind::NeedsApproval, {}});
        settle();
        // Here the prompt cannot start at all. The card keeps its hint, and the URL opener is used
        // once instead.
        f->approvalRunner.outcome = {false, -1};
        card->press();
        settle();
        QCOMPARE(card->kind(), CardKind::NeedsApproval);
        QVERIFY(!card->approvalMessage().isEmpty());
        QCOMPARE(f->urlOpener.opened.size(), 1); // the help page instead of the prompt
    }
};

// The view-models need no GUI, so the test runs under a core application.
QTEST_GUILESS_MAIN(ContentViewModelTest)
#include "content_view_model_test.moc"
