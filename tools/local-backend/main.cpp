// halvo-local-backend: wiring only.

#include "auth_service.h"
#include "caller.h"
#include "catalog.h"
#include "change_feed.h"
#include "db_connection.h"
#include "demo_seed.h"
#include "dev_keys.h"
#include "fault_state.h"
#include "http_server.h"
#include "oauth_flow.h"
#include "options.h"
#include "pg_process.h"
#include "realtime_hub.h"
#include "redirect_policy.h"
#include "rest_service.h"
#include "router.h"
#include "schema_installer.h"
#include "session_issuer.h"
#include "common/qt/signal_watcher.h"
#include "storage_service.h"
#include "test_controls.h"
#include "user_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

using namespace halvo::localbackend;

namespace {

// Prints the failed step and its reason to stderr, then returns 1 so main can return it as the
// exit status.
int failStartup(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "halvo-local-backend: %s: %s\n", what, detail.c_str());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvo-local-backend"));
    auto options = parseOptions(QCoreApplication::arguments());
    if (!options)
        return failStartup("bad options", options.error().detail);

    // The parent id is read before prctl so that a parent which ends in between is still noticed:
    // the process is then reparented and getppid returns a different id.
    const pid_t parent = ::getppid();
    halvo::SignalWatcher watcher;
    if (options->stopWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)   // the parent ended before the request took effect
            return failStartup("parent process ended", "stopping");
    }
    // Quitting the event loop lets exec return, so main's locals are destroyed in their normal
    // order.
    QObject::connect(&watcher, &halvo::SignalWatcher::terminationRequested, &app, [] { QCoreApplication::quit(); });

    PgProcess postgres(options->dataDir, options->pgBinDir);
    if (auto r = postgres.start(); !r)
        return failStartup("cannot start PostgreSQL", r.error().detail);
    // The handler is installed only after a successful start. Once PostgreSQL is running, an exit
    // of it prints its log tail and ends exec with status 1.
    postgres.setUnexpectedExitHandler([](const QString &logTail) {
        std::fprintf(stderr, "halvo-local-backend: PostgreSQL stopped unexpectedly:\n%s\n", qPrintable(logTail));
        QCoreApplication::exit(1);
    });
    DbConnection db;
    if (auto r = db.open(postgres.socketDir(), PgProcess::superuser(), PgProcess::database()); !r)
        return failStartup("cannot connect to PostgreSQL", r.error().detail);
    if (auto r = installSchema(db); !r)
        return failStartup("cannot install the schema", r.error().detail);
    Catalog catalog;
    if (auto r = catalog.load(db); !r)
        return failStartup("cannot read the catalog", r.error().detail);

    const ServiceKeys keys = makeServiceKeys(options->jwtSecret, options->anonKey, options->serviceKey);
    const CallerResolver callers(keys);
    auto now = [] { return QDateTime::currentSecsSinceEpoch(); };
    FaultState faults;
    // The server needs its handlers before the router and the hub exist, so the lambdas capture
    // these pointers by reference and the pointers are set further down. Requests and sockets are
    // dispatched only once exec runs the event loop.
    Router *router = nullptr;
    RealtimeHub *hubForSockets = nullptr;
    HttpServer server(HttpHandlers{
        [&router](const HttpRequest &request) { return router->route(request); },
        [&router](const HttpRequest &request) { return router->checkUpgrade(request); },
        [&hubForSockets](QWebSocket *socket) { hubForSockets->addSocket(socket); },
    });
    if (!server.listen(options->port))
        return failStartup("cannot listen on 127.0.0.1", server.errorString().toStdString() + " (port "
                                                             + std::to_string(options->port) + ")");
    const QString publicUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

    UserStore users(db);
    SessionIssuer sessions(db, users, keys, {options->accessTokenLifetime, publicUrl + QStringLiteral("/auth/v1")}, now);
    AuthService auth(users, sessions, callers, keys, now);
    OAuthFlow oauth(db, users, sessions,
                    RedirectPolicy(RedirectPolicy::defaultAllowList() + options->extraRedirects), publicUrl,
                    options->demoEmail);
    // Hands the auth code exchange to the OAuth flow. The captured reference is used only while
    // exec runs, when oauth is alive.
    auth.setPkceExchange([&oauth](const HttpRequest &request, const QJsonObject &body) {
        return oauth.exchange(request, body);
    });
    RestService rest(db, catalog, callers, now);
    StorageService storage(db, options->dataDir + QStringLiteral("/storage"));
    RealtimeHub hub(db, catalog, callers, now);
    // Gives the WebSocket handler its target. No socket can arrive before exec runs, so this
    // assignment comes in time.
    hubForSockets = &hub;
    ChangeFeed feed;
    // The connection is made before start so that no change the feed reports is missed.
    QObject::connect(&feed, &ChangeFeed::changed, &hub, &RealtimeHub::deliver);
    if (auto r = feed.start(postgres.socketDir(), PgProcess::superuser(), PgProcess::database()); !r)
        return failStartup("cannot listen for row changes", r.error().detail);
    TestControls testControls(db, hub, sessions, users, faults, callers);
    Router routes(Services{auth, oauth, rest, storage, testControls}, callers, faults);
    router = &routes;

    // The demo account is seeded with the storage root, so this step comes after StorageService is
    // built.
    const DemoAccount demo{options->demoEmail, options->demoPassword};
    if (auto r = seedDemoAccount(db, users, demo, storage.root()); !r)
        return failStartup("cannot seed the demo account", r.error().detail);

    // One compact JSON line on stdout tells whatever started the process that it is ready. It is
    // written only after every startup step above has succeeded.
    const QJsonObject ready{{QStringLiteral("url"), publicUrl},
                            {QStringLiteral("anonKey"), QString::fromUtf8(keys.anonKey)},
                            {QStringLiteral("serviceKey"), QString::fromUtf8(keys.serviceKey)},
                            {QStringLiteral("demoEmail"), demo.email},
                            {QStringLiteral("demoPassword"), demo.password}};
    std::printf("%s\n", QJsonDocument(ready).toJson(QJsonDocument::Compact).constData());
    // stdout is block-buffered when it is a pipe, so without the flush the reader could keep
    // waiting for the line.
    std::fflush(stdout);

    // Runs until quit or exit is called. The status, 0 after quit or 1 after PostgreSQL exits
    // unexpectedly, becomes the exit code.
    const int status = QCoreApplication::exec();
    std::fprintf(stderr, "halvo-local-backend: stopping\n");
    return status;
}
