#include "content_fixture.h"

#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

namespace halvo::screenshots {
namespace {

filtercontrol::FilterController::Options offlineLookups()
{
    filtercontrol::FilterController::Options options;
    options.lookup = [](const QString &) { return QStringList(); };
    return options;
}

} // namespace

ContentFixture::ContentFixture(QObject *parent)
    : QObject(parent)
    , client({QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("screenshots"), {}, {}},
             std::make_unique<backend::FakeSessionStore>(), std::make_unique<backend::FakeBrowserLauncher>())
    , auth(client.auth())
    , profile(client)
    , sessions({sessionSource, blockingSink, notifier, wake}, {std::chrono::hours(1), std::chrono::hours(1)})
    , filter({stateSink, filterManager, activator, processRunner, urlOpener}, offlineLookups())
{
}

ContentFixture::~ContentFixture()
{
    // The sync loops end at their next turns of the event loop and still touch the fake
    // source's channels then: let them end while the source exists.
    sessions.stop();
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

void ContentFixture::startSession(const QStringList &domains, const QString &focusName, const QDateTime &since)
{
    sessionSource.rows = std::vector<sync::ActiveSessionRow>{
        {QUuid::createUuidV5(QUuid(), QStringLiteral("session")), true, since, domains, focusName}};
    sessions.start(QUuid::createUuidV5(QUuid(), QStringLiteral("user")));
    QCoro::waitFor(sessions.refresh());
}

} // namespace halvo::screenshots
