// What follows a change of the signed-in user, against the backend stand-in: sign-in, a direct
// switch to another user, and sign-out.
#include "app/shell/account_wiring.h"
#include "app/shell/filter_controller_sink.h"

#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/file_session_store.h"
#include "app/filtercontrol/fakes/fake_extension_activator.h"
#include "app/filtercontrol/fakes/fake_filter_manager.h"
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/sync/fakes/fake_session_source.h"
#include "app/sync/fakes/fake_user_notifier.h"
#include "app/sync/fakes/fake_wake_source.h"

#include "local_backend.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace halvo;
using namespace std::chrono_literals;

class AccountWiringTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsTheSignedInUser()
    {
        auto backend = testing::LocalBackend::start();
        QVERIFY(backend);
        const QUuid other(backend->createUser(QStringLiteral("other@halvo.local"), QStringLiteral("other-password-1")));
        QVERIFY(!other.isNull());

        QTemporaryDir dir;
        backend::BackendClient client({backend->url, backend->anonKey, {}, {}},
                                      std::make_unique<backend::FileSessionStore>(dir.filePath("session.json")),
                                      std::make_unique<backend::FakeBrowserLauncher>());
        account::AuthManager auth(client.auth());
        account::ProfileStore profile(client);

        filtercontrol::RecordingBlockingStateSink stateServer;
        filtercontrol::FakeFilterManager manager;
        filtercontrol::FakeExtensionActivator activator;
        filtercontrol::FakeProcessRunner runner;
        filtercontrol::FakeUrlOpener opener;
        filtercontrol::FilterController::Options filterOptions;
        filterOptions.lookup = [](const QString &) { return QStringList(); };
        filtercontrol::FilterController filter({stateServer, manager, activator, runner, opener}, filterOptions);
        shell::FilterControllerSink sink(filter);

        sync::FakeSessionSource sessions;
        sync::FakeUserNotifier notifier;
        sync::FakeWakeSource wake;
        sync::SessionSyncManager sync({sessions, sink, notifier, wake}, {1h, 1h});

        QList<QUuid> reported;
        shell::AccountWiring wiring({auth, profile, sync, filter, [&reported](QUuid user) -> QCoro::Task<void> {
                                         reported << user;
                                         co_return;
                                     }});

        // Signing in starts everything for that user, once.
        sessions.rows = std::vector<sync::ActiveSessionRow>{
            {QUuid::createUuid(), true, QDateTime::currentDateTimeUtc(), QStringList{"x.com"}, QString("Work")}};
        QCoro::waitFor(auth.signInWithEmail(backend->demoEmail, backend->demoPassword));
        const std::optional<QUuid> demo = auth.userId();
        QVERIFY(demo);
        QCOMPARE(sync.userId(), demo);
        QCOMPARE(reported, QList<QUuid>{*demo});
        QCOMPARE(activator.requests, 1);
        QTRY_VERIFY(!profile.displayName().isEmpty());
        QTRY_VERIFY(sync.isBlocking());

        // Another user without signing out in between: everything again, for the new user.
        sessions.rows = std::vector<sync::ActiveSessionRow>{};
        QCoro::waitFor(auth.signInWithEmail(QStringLiteral("other@halvo.local"), QStringLiteral("other-password-1")));
        QCOMPARE(auth.userId(), std::optional<QUuid>(other));
        QCOMPARE(sync.userId(), std::optional<QUuid>(other));
        QCOMPARE(reported, (QList<QUuid>{*demo, other}));
        QCOMPARE(activator.requests, 2);
        QTRY_VERIFY(!sync.isBlocking());
        QCOMPARE(sessions.fetchedUsers.back(), other);
        // Without a profile row the name shown is the address this user signed in with.
        QTRY_COMPARE(profile.displayName(), QStringLiteral("other@halvo.local"));

        // Signing out in a session ends blocking everywhere: the filter, the state server for
        // the browser, and the user hears it as at a session's end.
        sessions.rows = std::vector<sync::ActiveSessionRow>{
            {QUuid::createUuid(), true, QDateTime::currentDateTimeUtc(), QStringList{"y.com"}, QString("Work")}};
        QCoro::waitFor(sync.refresh());
        QTRY_VERIFY(!manager.saves.empty() && manager.saves.back().enabled);
        QCOMPARE(stateServer.updates.last(), std::make_pair(true, QStringList{"y.com"}));
        const size_t shown = notifier.shown.size();
        const int fetches = sessions.fetchCount();
        QCoro::waitFor(auth.signOut());
        QVERIFY(!auth.userId());
        QCOMPARE(sync.activeCount(), 0);
        QVERIFY(!sync.isBlocking());
        QCOMPARE(stateServer.updates.last(), std::make_pair(false, QStringList()));
        QTRY_VERIFY(!manager.saves.back().enabled);
        QCOMPARE(notifier.shown.size(), shown + 1);
        QCOMPARE(notifier.shown.back().first, sync::SessionSyncManager::endedTitle());
        // The session still runs on the phone: a signed-out app does not pick it up again.
        QTest::qWait(200);
        QCOMPARE(sessions.fetchCount(), fetches);
        QCOMPARE(stateServer.updates.last().first, false);
        QCOMPARE(reported.size(), 2);
    }
};

QTEST_GUILESS_MAIN(AccountWiringTest)
#include "account_wiring_test.moc"
