/*
 * Drives SessionSyncManager against in-process fakes to pin down its order of work: fetching at
 * start and after subscribing, polling, serial change fetches, waking, restarting, resubscribing,
 * discarding stale answers and falling back to a saved state. The fake source records each call as
 * a line in its log and can hold fetches until a test releases them. The sink, the notifier and
 * the manager's change signals all write into one shared timeline, so a test can compare the exact
 * interleaving of property signals, sink updates and notices. Each test builds the manager through
 * makeManager after init has reset the fakes, and cleanup releases held fetches and waits for
 * every channel to close.
 */
#include "app/sync/fakes/fake_blocking_sink.h"
#include "app/sync/fakes/fake_session_source.h"
#include "app/sync/fakes/fake_user_notifier.h"
#include "app/sync/fakes/fake_wake_source.h"
#include "app/sync/session_sync_manager.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace halvo;
using namespace halvo::sync;
using namespace std::chrono_literals;

using Rows = std::vector<ActiveSessionRow>;
// Registers the row vector so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Rows)

namespace {

const QUuid kUser(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
const QUuid kOtherUser(QStringLiteral("a1b2c3d4-0000-4000-8000-00000000abcd"));
const QString kUserText = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
// The channel name carries the upper-case user text, as the log lines below expect.
const QString kChannel = QStringLiteral("mac-sessions-") + kUserText;
// The fake notifier records a notice as notify, the title, a slash and the body; these are the two
// notices the tests look for.
const QString kStarted = QStringLiteral(
    "notify Session started / Distracting sites are now blocked on this Mac. Stay with what matters.");
const QString kEnded = QStringLiteral("notify Session ended / Your sites are unblocked.");

ActiveSessionRow blockingRow(QStringList domains)
{
    // A blocking row with a fixed id, a start at 09:00 UTC on 2025-03-07 and the focus name Deep
    // Work; only the domains vary.
    return ActiveSessionRow{QUuid(QStringLiteral("11111111-2222-4333-8444-555555555555")), true,
                            QDateTime::fromString(QStringLiteral("2025-03-07T09:00:00Z"), Qt::ISODate),
                            std::move(domains), QStringLiteral("Deep Work")};
}

ActiveSessionRow idleRow()
{
    // Each call makes a new id; the row is not blocking and has no start, domains or focus, so it
    // counts as active but never blocks.
    return ActiveSessionRow{QUuid::createUuid(), false, std::nullopt, std::nullopt, std::nullopt};
}

// Lets queued resumptions and zero timers run; the fakes never wait on real time.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class SessionSyncManagerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeSessionSource> source;
    FakeBlockingSink sink;
    FakeUserNotifier notifier;
    FakeWakeSource wake;
    std::unique_ptr<SessionSyncManager> manager;
    // Shared by the sink, the notifier and the signal connections, so one list shows their
    // combined order.
    QStringList timeline;

    // Both option durations default to an hour, so no timer fires during a test unless the test
    // asks for a shorter one.
    void makeManager(SessionSyncManager::Options options = {1h, 1h})
    {
        manager = std::make_unique<SessionSyncManager>(
            SessionSyncManager::Services{*source, sink, notifier, wake}, options);
        // Each connected signal appends its own name, so the timeline records which properties
        // changed and in what order.
        auto record = [this](const char *name) { return [this, name] { timeline << QString::fromLatin1(name); }; };
        connect(manager.get(), &SessionSyncManager::isBlockingChanged, this, record("isBlocking"));
        connect(manager.get(), &SessionSyncManager::activeCountChanged, this, record("activeCount"));
        connect(manager.get(), &SessionSyncManager::activeSinceChanged, this, record("activeSince"));
        connect(manager.get(), &SessionSyncManager::focusNameChanged, this, record("focusName"));
        connect(manager.get(), &SessionSyncManager::blockedDomainsChanged, this, record("blockedDomains"));
        connect(manager.get(), &SessionSyncManager::halvoBlockingChanged, this,
                [this](bool active) { timeline << QStringLiteral("halvoBlockingChanged %1").arg(active); });
    }

    // Returns the log lines from a given index on, so a test checks only what one step caused.
    QStringList logSince(qsizetype from) const { return source->log.mid(from); }

private Q_SLOTS:
    void init()
    {
        source = std::make_unique<FakeSessionSource>();
        // The fakes are replaced first and the timeline pointers set afterwards, so the pointers
        // land on the new objects.
        sink = {};
        notifier = {};
        sink.timeline = &timeline;
        notifier.timeline = &timeline;
        timeline.clear();
    }

    void cleanup()
    {
        // Held fetches are let go before the manager is destroyed, so none stays pending past the
        // test.
        source->holdFetches = false;
        source->releaseAllFetches();
        manager.reset();
        // Every loop winds down and drops its channel once the manager is gone.
        for (const auto &channel : source->channels())
            QTRY_VERIFY(channel.isNull());
        settle();
        QCOMPARE(source->pendingFetches(), 0);
    }

    void startFetchesAtOnceAndAgainAfterSubscribing_data()
    {
        QTest::addColumn<bool>("subscribeFails");
        QTest::newRow("subscribed") << false;
        QTest::newRow("subscription refused") << true;
    }

    void startFetchesAtOnceAndAgainAfterSubscribing()
    {
        QFETCH(bool, subscribeFails);
        // The refused case must produce the same calls as the subscribed one.
        if (subscribeFails)
            source->subscribeResult = fail(ErrorCode::Protocol, "join refused");
        makeManager();
        manager->start(kUser);
        settle();
        // One fetch at start, then open and subscribe the channel, then a second fetch once
        // subscribing returns, whether it succeeded or not.
        QCOMPARE(source->log, (QStringList{"fetch " + kUserText, "open " + kChannel, "subscribe " + kChannel,
                                           "fetch " + kUserText}));
        QCOMPARE(source->latestChannel()->binding(),
                 (ChangeBinding{"*", "public", "block_sessions", "user_id=eq." + kUserText}));
        // The loop still listens after a refused subscription.
        source->latestChannel()->pushChange();
        settle();
        // Two fetches from the start plus one for the change make three.
        QCOMPARE(source->fetchCount(), 3);
    }

    void pollsUntilStopped()
    {
        // A 20ms first option makes the manager poll, and five fetches show that it repeats.
        makeManager({20ms, 1h});
        manager->start(kUser);
        QTRY_VERIFY(source->fetchCount() >= 5);
        manager->stop();
        const int afterStop = source->fetchCount();
        // 100ms covers several poll periods, so an unchanged count shows polling ended with stop.
        QTest::qWait(100);
        QCOMPARE(source->fetchCount(), afterStop);
    }

    void changeEventsFetchOneAtATimeInOrder()
    {
        source->holdFetches = true;
        makeManager();
        manager->start(kUser);
        settle();
        // Both startup fetches are held: the one at start and the one after subscribing.
        QCOMPARE(source->pendingFetches(), 2);
        source->releaseAllFetches();
        settle();

        // Two change events arrive while no fetch runs; the first starts a fetch and the second
        // must wait for it.
        source->latestChannel()->pushChange();
        source->latestChannel()->pushChange();
        settle();
        QCOMPARE(source->fetchCount(), 3); // the second change waits for the first fetch
        source->releaseFetch();
        settle();
        // Releasing the third fetch lets the waiting change start the fourth.
        QCOMPARE(source->fetchCount(), 4);
        source->releaseFetch();
        settle();
        // The fourth fetch ends with no change waiting, so no fifth one starts.
        QCOMPARE(source->fetchCount(), 4);
        QCOMPARE(source->pendingFetches(), 0);
    }

    void appliesEachFetchInOrder_data()
    {
        QTest::addColumn<Rows>("before");
        QTest::addColumn<bool>("fetchFails");
        QTest::addColumn<Rows>("after");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("blocking");
        QTest::addColumn<QStringList>("domains");

        // Mixed case and duplicate domains pass through unchanged to both the sink and the
        // property.
        const QStringList d1{"X.com", "x.com", "x.com"};
        const QStringList d2{"reddit.com"};
        QTest::newRow("session started")
            << Rows{} << false << Rows{idleRow(), blockingRow(d1)}
            << QStringList{"activeCount", "activeSince", "focusName", "blockedDomains", "update 1 X.com,x.com,x.com",
                           "isBlocking", "halvoBlockingChanged 1", kStarted}
            << true << d1;
        QTest::newRow("session ended")
            << Rows{blockingRow(d1)} << false << Rows{}
            << QStringList{"activeCount", "activeSince", "focusName", "blockedDomains", "update 0 ", "isBlocking",
                           "halvoBlockingChanged 0", kEnded}
            << false << QStringList{};
        QTest::newRow("only the domains changed")
            << Rows{blockingRow(d1)} << false << Rows{blockingRow(d2)}
            << QStringList{"blockedDomains", "update 1 reddit.com"} << true << d2;
        QTest::newRow("nothing changed")
            << Rows{blockingRow(d1)} << false << Rows{blockingRow(d1)}
            << QStringList{"update 1 X.com,x.com,x.com"} << true << d1;
        QTest::newRow("sessions that do not block")
            << Rows{} << false << Rows{idleRow(), idleRow()}
            << QStringList{"activeCount", "update 0 "} << false << QStringList{};
        QTest::newRow("fetch fails while blocking")
            << Rows{blockingRow(d1)} << true << Rows{}
            << QStringList{} << true << d1;
    }

    void appliesEachFetchInOrder()
    {
        QFETCH(Rows, before);
        QFETCH(bool, fetchFails);
        QFETCH(Rows, after);
        QFETCH(QStringList, expected);
        QFETCH(bool, blocking);
        QFETCH(QStringList, domains);

        source->rows = before;
        makeManager();
        manager->start(kUser);
        settle();
        // Clearing after the startup fetches leaves only the change event's effects to compare.
        timeline.clear();

        if (fetchFails)
            source->rows = fail(ErrorCode::Network, "offline");
        else
            source->rows = after;
        source->latestChannel()->pushChange();
        settle();
        QCOMPARE(source->fetchCount(), 3);
        QCOMPARE(timeline, expected);
        QCOMPARE(manager->isBlocking(), blocking);
        QCOMPARE(manager->blockedDomains(), domains);
        if (blocking) {
            QCOMPARE(manager->focusName(), std::optional<QString>(QStringLiteral("Deep Work")));
            // 1741338000 is 2025-03-07 09:00:00 UTC in seconds, the start time of blockingRow.
            QCOMPARE(manager->activeSince()->toSecsSinceEpoch(), 1741338000);
        }
    }

    void stopResetsStateSwitchesOffAndIgnoresWake_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("while blocking")
            << Rows{idleRow(), blockingRow({"x.com"})}
            << QStringList{"switchOff", "isBlocking", "halvoBlockingChanged 0", "activeCount", "activeSince",
                           "focusName", "blockedDomains", kEnded};
        QTest::newRow("while not blocking") << Rows{} << QStringList{"switchOff"};
    }

    void stopResetsStateSwitchesOffAndIgnoresWake()
    {
        QFETCH(Rows, rows);
        QFETCH(QStringList, expected);
        source->rows = rows;
        makeManager();
        manager->start(kUser);
        settle();
        timeline.clear();

        manager->stop();
        QCOMPARE(timeline, expected);
        QCOMPARE(manager->activeCount(), 0);
        QVERIFY(!manager->activeSince() && !manager->focusName());
        // The loop drops its channel asynchronously, so the test waits for it; the source's last
        // call is then the unsubscribe.
        QTRY_VERIFY(source->channels().back().isNull());
        QCOMPARE(source->log.last(), "unsubscribe " + kChannel);

        const qsizetype logSize = source->log.size();
        // A wake after stop must not fetch or open anything, so the log keeps its length.
        wake.wake();
        settle();
        QCOMPARE(source->log.size(), logSize);
    }

    void wakeFetchesAndReplacesTheChannel()
    {
        makeManager();
        manager->start(kUser);
        settle();
        const qsizetype from = source->log.size();

        wake.wake();
        settle();
        // A wake fetches, opens and subscribes a new channel, fetches again, and only then
        // unsubscribes the old one.
        QCOMPARE(logSince(from), (QStringList{"fetch " + kUserText, "open " + kChannel, "subscribe " + kChannel,
                                              "fetch " + kUserText, "unsubscribe " + kChannel}));
        QVERIFY(source->channels().front().isNull());
        source->latestChannel()->pushChange();
        settle();
        // Two fetches from the start, two from the wake and one for this change make five.
        QCOMPARE(source->fetchCount(), 5);
    }

    void startingAgainReplacesLoopsAndKeepsOneWakeRegistration()
    {
        makeManager();
        manager->start(kOtherUser);
        manager->start(kUser);
        settle();
        QCOMPARE(source->channels().size(), size_t(2));
        QVERIFY(source->channels().front().isNull());

        const qsizetype from = source->log.size();
        wake.wake();
        settle();
        // One wake opens one channel, for the current user, and makes two fetches, so only one
        // wake registration remains after two starts.
        QCOMPARE(logSince(from).filter(QStringLiteral("open ")), QStringList{"open " + kChannel});
        QCOMPARE(logSince(from).filter(QStringLiteral("fetch ")).size(), 2);
        source->latestChannel()->pushChange();
        settle();
        // The change on the newest channel fetches for the user of the latest start.
        QCOMPARE(source->fetchedUsers.back(), kUser);
    }

    void endedStreamResubscribesWithTheSameNameWithoutLimit()
    {
        makeManager({1h, 20ms});
        manager->start(kUser);
        settle();
        for (size_t round = 1; round <= 3; ++round) {
            const qsizetype from = source->log.size();
            // Ending the stream makes the manager unsubscribe, open a channel with the same name,
            // subscribe and fetch; three rounds show the retries do not stop.
            source->latestChannel()->end();
            QTRY_COMPARE(source->channels().size(), round + 1);
            QTRY_COMPARE(logSince(from), (QStringList{"unsubscribe " + kChannel, "open " + kChannel,
                                                      "subscribe " + kChannel, "fetch " + kUserText}));
        }
    }

    void lateFetchIsDiscarded_data()
    {
        QTest::addColumn<bool>("restartForAnotherUser");
        QTest::newRow("after stop") << false;
        QTest::newRow("after start for another user") << true;
    }

    void lateFetchIsDiscarded()
    {
        QFETCH(bool, restartForAnotherUser);
        source->holdFetches = true;
        makeManager();
        manager->start(kOtherUser);
        settle();
        QCOMPARE(source->pendingFetches(), 2);
        if (restartForAnotherUser)
            manager->start(kUser);
        else
            manager->stop();
        settle();
        timeline.clear();
        sink.updates.clear();

        source->rows = Rows{blockingRow({"x.com"})};
        // Two held fetches are released with blocking rows set, and the test expects neither to
        // reach the timeline or the sink.
        source->releaseFetch();
        source->releaseFetch();
        settle();
        QCOMPARE(timeline, QStringList{});
        QVERIFY(sink.updates.empty());

        if (restartForAnotherUser) {
            // The fetches of the new start then apply normally and block for kUser.
            source->releaseAllFetches();
            settle();
            QVERIFY(manager->isBlocking());
            QCOMPARE(source->fetchedUsers.back(), kUser);
        }
    }

    // A fetch that started earlier may answer later; its rows are older than what is shown.
    void overtakenFetchDoesNotTurnTheStateBack()
    {
        source->holdFetches = true;
        makeManager();
        manager->start(kUser);
        settle();
        QCOMPARE(source->pendingFetches(), 2); // the start's fetch and the one after subscribing

        source->rows = Rows{};
        // The newest fetch answers first, with no rows.
        source->releaseNewestFetch();
        settle();
        source->rows = Rows{blockingRow({"x.com"})};
        // The older fetch then answers with a blocking row, but the newer answer already shown
        // wins: still not blocking, one sink update, no notice.
        source->releaseFetch();
        settle();
        QVERIFY(!manager->isBlocking());
        QCOMPARE(sink.updates.size(), size_t(1));
        QVERIFY(notifier.shown.empty());

        // An earlier fetch that answers first still counts, and a later one then replaces it.
        manager->refresh();
        // Two refreshes start two fetches, which are released oldest first below.
        manager->refresh();
        settle();
        // The earlier refresh answers first with the blocking rows still set, and it applies
        // because nothing newer has answered yet.
        source->releaseFetch();
        settle();
        QVERIFY(manager->isBlocking());
        source->rows = Rows{};
        // The later refresh then answers with no rows and replaces that state.
        source->releaseFetch();
        settle();
        QVERIFY(!manager->isBlocking());
    }

    void destroyingTheManagerMidFetchIsSafe()
    {
        source->holdFetches = true;
        source->rows = Rows{blockingRow({"x.com"})};
        makeManager();
        manager->start(kUser);
        settle();
        // The manager is destroyed while fetches are held, so their later answers must reach
        // neither the sink nor the notifier.
        manager.reset();
        source->releaseAllFetches();
        settle();
        QVERIFY(sink.updates.empty());
        QVERIFY(notifier.shown.empty());
    }

    void withoutTheBackendAStartBlocksAsLastFetched()
    {
        QTemporaryDir dir;
        // The saved state lives in an INI file in a temporary directory, so a second QSettings can
        // read it back.
        QSettings settings(dir.filePath("halvo.conf"), QSettings::IniFormat);
        LastBlockingState kept(settings);
        // The third option is where the manager keeps and reads the last blocking state.
        SessionSyncManager::Options options{1h, 1h, &kept};

        source->rows = Rows{blockingRow({"x.com", "y.com"})};
        makeManager(options);
        manager->start(kUser);
        settle();
        QVERIFY(manager->isBlocking());
        manager.reset(); // the app ends in the middle of the session

        // Started again without the backend: the kept state blocks, and it is said once.
        source->rows = fail(ErrorCode::Network, "offline");
        sink = {};
        notifier = {};
        // A new QSettings over the same file reads what the first run wrote.
        QSettings reread(dir.filePath("halvo.conf"), QSettings::IniFormat);
        LastBlockingState keptOnDisk(reread);
        options.lastState = &keptOnDisk;
        makeManager(options);
        manager->start(kUser);
        settle();
        QVERIFY(manager->isBlocking());
        QCOMPARE(manager->blockedDomains(), (QStringList{"x.com", "y.com"}));
        QCOMPARE(manager->focusName(), std::optional<QString>(QStringLiteral("Deep Work")));
        QCOMPARE(manager->activeSince()->toSecsSinceEpoch(), 1741338000);
        // The kept state reaches the sink once and shows one notice.
        QCOMPARE(sink.updates.back(), std::make_pair(true, QStringList{"x.com", "y.com"}));
        QCOMPARE(notifier.shown.size(), size_t(1));
        QCoro::waitFor(manager->refresh()); // failing again changes nothing
        // The failed refresh leaves the sink with that single update.
        QCOMPARE(sink.updates.size(), size_t(1));

        // The backend answers: its state wins and is kept in turn.
        source->rows = Rows{};
        QCoro::waitFor(manager->refresh());
        QVERIFY(!manager->isBlocking());
        QCOMPARE(notifier.shown.size(), size_t(2));
        // A successful fetch overwrites the kept state with not blocking.
        QCOMPARE(keptOnDisk.load(kUser)->isBlocking, false);
        source->rows = fail(ErrorCode::Network, "offline");
        QCoro::waitFor(manager->refresh());
        // The kept state now says not blocking, so another failure cannot bring blocking back.
        QVERIFY(!manager->isBlocking());

        // Another user, or the same after signing out, has nothing kept to go on.
        QVERIFY(!keptOnDisk.load(kOtherUser));
        source->rows = Rows{blockingRow({"x.com"})};
        QCoro::waitFor(manager->refresh());
        // A successful blocking fetch saves blocking again for kUser.
        QVERIFY(keptOnDisk.load(kUser)->isBlocking);
        manager->stop();
        // Stop clears the kept state for the user.
        QVERIFY(!keptOnDisk.load(kUser));
        source->rows = fail(ErrorCode::Network, "offline");
        manager->start(kUser);
        settle();
        // With nothing kept and the fetch failing, the restart does not block.
        QVERIFY(!manager->isBlocking());
    }
};

QTEST_GUILESS_MAIN(SessionSyncManagerTest)
#include "session_sync_manager_test.moc"
