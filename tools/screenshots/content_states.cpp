// The main window's pictures: each main-page state, the setup card in each of its states,
// the update chip, the profile page and the info page.
#include "app/filtercontrol/linux/control_socket_extension_activator.h"

#include "content_fixture.h"
#include "screenshot_registry.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>

namespace halvo::screenshots {
namespace {

using Kind = filtercontrol::ActivationAnswer::Kind;

// The screen and window size shared by every content state.
const QUrl kContent(QStringLiteral("qrc:/Halvo/Content/ContentScreen.qml"));
const QSize kContentSize(380, 640);

// One entry is a full URL rather than a bare host, so the list mixes both forms.
const QStringList kFewSites{QStringLiteral("youtube.com"), QStringLiteral("https://www.reddit.com/r/all"),
                            QStringLiteral("x.com")};
// Twenty entries; the first nineteen have drawn icons in the fixture's cache, while "intranet" has
// none, so its request goes to the favicon address that nothing answers.
const QStringList kManySites{
    QStringLiteral("youtube.com"), QStringLiteral("reddit.com"),   QStringLiteral("x.com"),
    QStringLiteral("instagram.com"), QStringLiteral("netflix.com"), QStringLiteral("news.ycombinator.com"),
    QStringLiteral("twitch.tv"),   QStringLiteral("tiktok.com"),   QStringLiteral("facebook.com"),
    QStringLiteral("linkedin.com"), QStringLiteral("amazon.com"),  QStringLiteral("espn.com"),
    QStringLiteral("pinterest.com"), QStringLiteral("tumblr.com"), QStringLiteral("discord.com"),
    QStringLiteral("twitter.com"), QStringLiteral("ebay.com"),     QStringLiteral("bbc.co.uk"),
    QStringLiteral("cnn.com"),     QStringLiteral("intranet")};

// Images load on their own threads: wait for them, so the picture shows what a user sees.
void waitForImages(QQuickView &view)
{
    // Caps the wait at 5000 ms so an image that never finishes cannot stall the run.
    QElapsedTimer waited;
    waited.start();
    const auto loading = [&view] {
        // Every poll scans all QQuickItem descendants of the root again, since images can be
        // created while others load.
        const auto items = view.rootObject()->findChildren<QQuickItem *>();
        for (QQuickItem *item : items) {
            // Only image-based items that have a status property count.
            if (item->property("status").isValid() && item->inherits("QQuickImageBase")
                && item->property("status").toInt() == 2 /* Loading */)
                return true;
        }
        return false;
    };
    // Polls every 5 ms; if an image is still loading after 5000 ms, the picture is taken anyway.
    while (loading() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

using Arrange = std::function<void(ContentFixture &, ui::ContentViewModels &)>;

// Each render gets a fresh fixture and fresh view-models, built inside the state's build callback
// and owned by that render's owner.
void addContent(Registry &registry, const QString &name, Arrange arrange)
{
    registry.add({name, kContentSize, [arrange](QObject &owner) {
                      // The fixture is parented to owner, so it is freed with the rest of the
                      // scene when the render ends.
                      auto *fixture = new ContentFixture(&owner);
                      fixture->loadProfile();
                      ui::ContentViewModels *models = fixture->models(owner);
                      // arrange runs after the view-models exist, so every state change it makes
                      // reaches them before the QML loads.
                      arrange(*fixture, *models);
                      Scene scene{kContent, {{QStringLiteral("models"), QVariant::fromValue(models)}},
                                  waitForImages, {}};
                      // prepare runs on the view's engine before the QML source is set, so the
                      // image providers exist when images are first requested.
                      scene.prepare = [models](QQmlEngine &engine) { models->installImageProviders(engine); };
                      return scene;
                  }});
}

} // namespace

void addContentStates(Registry &registry)
{
    // No arrangement: the screen as it stands with only the profile loaded.
    addContent(registry, QStringLiteral("content-inactive"), [](ContentFixture &, ui::ContentViewModels &) {});
    addContent(registry, QStringLiteral("content-inactive-week"), [](ContentFixture &f, ui::ContentViewModels &) {
        // 4 * 3600 + 25 * 60 + 12 is 15912 seconds, shown as 4 h 25 min 12 s of focus.
        f.setWeekSeconds(4 * 3600 + 25 * 60 + 12);
    });
    addContent(registry, QStringLiteral("content-blocking"), [](ContentFixture &f, ui::ContentViewModels &) {
        // The session began 25 * 60 + 42 = 1542 seconds before the fixed now.
        f.startSession(kFewSites, QStringLiteral("Deep Work"), fixedNow().addSecs(-(25 * 60 + 42)));
    });
    addContent(registry, QStringLiteral("content-blocking-hours"), [](ContentFixture &f, ui::ContentViewModels &) {
        // 2 * 3600 + 7 * 60 + 5 = 7625 seconds: a session older than an hour.
        f.startSession(kFewSites, QStringLiteral("Study"), fixedNow().addSecs(-(2 * 3600 + 7 * 60 + 5)));
    });
    addContent(registry, QStringLiteral("content-blocking-no-timer"), [](ContentFixture &f, ui::ContentViewModels &) {
        // A focus name of spaces only and no start time.
        f.startSession(kFewSites, QStringLiteral("   "), std::nullopt);
    });
    addContent(registry, QStringLiteral("content-blocking-many-sites"), [](ContentFixture &f, ui::ContentViewModels &) {
        // 48 * 60 + 3 = 2883 seconds, with all twenty sites.
        f.startSession(kManySites, QStringLiteral("Deep Work"), fixedNow().addSecs(-(48 * 60 + 3)));
    });
    addContent(registry, QStringLiteral("content-blocking-no-sites"), [](ContentFixture &f, ui::ContentViewModels &) {
        // A session with an empty site list.
        f.startSession({}, QStringLiteral("Reading"), fixedNow().addSecs(-(12 * 60 + 30)));
    });
    addContent(registry, QStringLiteral("content-setup-approval"), [](ContentFixture &f, ui::ContentViewModels &) {
        // 95 * 60 = 5700 seconds of focus behind the setup card.
        f.setWeekSeconds(95 * 60);
        f.answerActivation({Kind::NeedsApproval, {}});
    });
    addContent(registry, QStringLiteral("content-setup-approval-refused"), [](ContentFixture &f, ui::ContentViewModels &m) {
        f.answerActivation({Kind::NeedsApproval, {}});
        // The process runner's outcome is set before the card is pressed, so the press meets this
        // outcome; ten turns let its result reach the card.
        f.processRunner.outcome = {true, 126};
        m.main()->setupCard()->press();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    });
    addContent(registry, QStringLiteral("content-setup-restart"), [](ContentFixture &f, ui::ContentViewModels &) {
        // The activation will complete only after a reboot.
        f.answerActivation({Kind::WillCompleteAfterReboot, {}});
    });
    addContent(registry, QStringLiteral("content-setup-failed"), [](ContentFixture &f, ui::ContentViewModels &) {
        // A session is running while activation fails, so both show at once.
        f.startSession(kFewSites, QStringLiteral("Deep Work"), fixedNow().addSecs(-(3 * 60 + 9)));
        // What this platform reports when the filter service does not answer.
        f.answerActivation(filtercontrol::ActivationAnswer::failed(
            {filtercontrol::kFilterServiceErrorDomain, qint64(ErrorCode::Unavailable),
             QStringLiteral("The Halvo filter service is not running.")}));
    });
    // 11 * 3600 + 5 * 60 = 39900 seconds, shown beside the update chip.
    addContent(registry, QStringLiteral("content-update"), [](ContentFixture &f, ui::ContentViewModels &) {
        f.setWeekSeconds(11 * 3600 + 5 * 60);
        // Offering a version makes the fake updater report an update.
        f.updater.setAvailableVersion(QStringLiteral("1.4.0"));
    });
    addContent(registry, QStringLiteral("content-profile"), [](ContentFixture &f, ui::ContentViewModels &m) {
        f.startSession(kFewSites, QStringLiteral("Deep Work"), fixedNow().addSecs(-600));
        // Opens the profile page over a running session of 600 seconds.
        m.main()->showProfile();
    });
    addContent(registry, QStringLiteral("content-info"), [](ContentFixture &, ui::ContentViewModels &m) {
        // The info page is opened from the profile page, so the profile is shown first.
        m.main()->showProfile();
        m.main()->showInfo();
    });
}

} // namespace halvo::screenshots
