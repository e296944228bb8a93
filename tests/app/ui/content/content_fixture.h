#pragma once
// The managers the window reads, wired to in-memory fakes and a loopback auth/profile server,
// with a clock the test sets. Shared by the view-model and UI tests.

#include "app/account/auth_manager.h"
#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"
#include "app/account/profile_store.h"
#include "app/filtercontrol/fakes/fake_extension_activator.h"
#include "app/filtercontrol/fakes/fake_filter_manager.h"
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/filtercontrol/filter_controller.h"
#include "app/shell/fakes/fake_login_item_service.h"
#include "app/shell/login_item.h"
#include "app/sync/blocking_notifier.h"
#include "app/sync/fakes/fake_blocking_sink.h"
#include "app/sync/fakes/fake_session_source.h"
#include "app/sync/fakes/fake_user_notifier.h"
#include "app/sync/fakes/fake_wake_source.h"
#include "app/sync/focus_stats.h"
#include "app/sync/session_sync_manager.h"
#include "app/update/fakes/fake_updater.h"

#include "fake_gotrue.h"
#include "loopback_http_server.h"

#include <QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

namespace halvo::testing {

// Lets queued answers, bindings and layouts run; the fakes never wait on real time.
inline void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

struct ContentFixture {
    // 2025-03-07 12:00 in Berlin.
    QDateTime now = QDateTime(QDate(2025, 3, 7), QTime(11, 0), Qt::UTC);
    QTemporaryDir dir;

    // Auth and profile answer from here: sign-in, sign-out, the profile row, no photo.
    QByteArray photo;
    QByteArray profileRow = R"([{"display_name":"Ada Lovelace","username":"ada","created_at":"2024-05-01T10:00:00Z"}])";
    LoopbackHttpServer server{[this](const RecordedRequest &r) {
        if (r.url.path() == QLatin1String("/auth/v1/token"))
            return CannedResponse{200, toBytes(sessionJson(3600)), {}};
        if (r.url.path() == QLatin1String("/auth/v1/logout"))
            return CannedResponse{204, {}, {}};
        if (r.url.path().startsWith(QLatin1String("/storage/")))
            return photo.isEmpty() ? json(404, R"({"error":"not_found"})") : CannedResponse{200, photo, {}};
        return json(200, profileRow);
    }};
    backend::BackendClient client{backend::BackendOptions{server.baseUrl(), QStringLiteral("anon"), {}, {}},
                                  std::make_unique<backend::FakeSessionStore>(),
                                  std::make_unique<backend::FakeBrowserLauncher>()};
    account::AuthManager auth{client.auth()};
    account::ProfileStore profile{client};

    filtercontrol::RecordingBlockingStateSink stateServer;
    filtercontrol::FakeFilterManager filterManager;
    filtercontrol::FakeExtensionActivator activator;
    filtercontrol::FakeProcessRunner approvalRunner;
    filtercontrol::FakeUrlOpener urlOpener;
    filtercontrol::FilterController filter{
        {stateServer, filterManager, activator, approvalRunner, urlOpener}, filterOptions()};

    sync::FakeSessionSource sessionSource;
    sync::FakeBlockingSink blockingSink;
    sync::FakeUserNotifier notifier;
    sync::FakeWakeSource wake;
    sync::SessionSyncManager sessions{{sessionSource, blockingSink, notifier, wake},
                                      {std::chrono::hours(1), std::chrono::hours(1)}};

    QSettings settings{dir.filePath(QStringLiteral("halvo.ini")), QSettings::IniFormat};
    sync::BlockingNotifier blockingNotifier;
    sync::FocusStats stats{settings, blockingNotifier,
                           sync::FocusStats::Options{[this] { return now; },
                                                     [] { return QTimeZone("Europe/Berlin"); }}};

    shell::FakeLoginItemService loginService;
    shell::LoginItem loginItem{loginService, settings};
    update::FakeUpdater updater;

    // The sync loops wind down on later turns of the event loop and still talk to the fake
    // source: let them finish while it exists.
    ~ContentFixture()
    {
        sessions.stop();
        const bool woundDown = QTest::qWaitFor([this] {
            for (const auto &channel : sessionSource.channels())
                if (!channel.isNull())
                    return false;
            return true;
        }, 10'000);
        if (!woundDown)
            qWarning("the sync loops did not wind down");
        settle();
    }

    static filtercontrol::FilterController::Options filterOptions()
    {
        filtercontrol::FilterController::Options options;
        options.lookup = [](const QString &) { return QStringList(); };
        options.approvalProgram = QStringLiteral("pkexec");
        options.approvalArguments = {QStringLiteral("/usr/bin/halvo-filter"), QStringLiteral("allow-user"),
                                     QStringLiteral("ada")};
        return options;
    }

    // The phone's session rows; the sync engine follows them at once.
    void setSessions(std::vector<sync::ActiveSessionRow> rows)
    {
        sessionSource.rows = std::move(rows);
        if (!sessions.userId())
            sessions.start(QUuid::fromString(kUserId));
        QCoro::waitFor(sessions.refresh());
    }

    static sync::ActiveSessionRow blockingRow(QStringList domains, std::optional<QDateTime> since,
                                              std::optional<QString> focusName)
    {
        return {QUuid::createUuid(), true, since, std::move(domains), std::move(focusName)};
    }

    // Stores `seconds` of focus time for today, as a finished stretch would.
    void setWeekSeconds(qint64 seconds)
    {
        settings.setValue(QStringLiteral("focusDailySeconds"),
                          QVariantMap{{now.toTimeZone(QTimeZone("Europe/Berlin")).date().toString(Qt::ISODate),
                                       seconds}});
        // A blocking notification without an open stretch only recomputes the week.
        Q_EMIT blockingNotifier.halvoBlockingChanged(false);
        QCoreApplication::processEvents();
    }

    void signIn()
    {
        QCoro::waitFor(auth.signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("secret-pass")));
    }
};

} // namespace halvo::testing
