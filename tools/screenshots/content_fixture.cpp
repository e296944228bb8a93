/*
 * Builds every long-lived part the content screen needs over fakes, a temporary directory and a
 * fixed clock, and offers helpers that push those parts into one state each. The constructor wires
 * the members in their header order: the loopback profile server serves a drawn photo and one
 * profile row, the backend client points at it, and the session manager, filter controller, focus
 * stats and login item each get their fakes. Drawn site icons are stored in a favicon cache under
 * the temporary directory, the same directory models() hands to the view-models. Each helper
 * drives one part and then turns the event loop, so view-models that already exist see the change.
 * The destructor stops the sync loops while the fake source they use still exists.
 */
#include "content_fixture.h"
#include "screenshot_registry.h"

#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"
#include "app/account/info_dictionary.h"
#include "app/ui/content/favicon_cache.h"
#include "app/ui/content/site_text.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QPainter>
#include <QPainterPath>

namespace halvo::screenshots {
namespace {

// One fixed user id is used by both the session start and the profile load, so both address the
// same account.
const QUuid kDemoUser(QStringLiteral("5b7e1a2c-9d3f-4e8a-b6c1-2f0d4a7e9c31"));
// Stats, the week key and the view-models all read dates in this one zone, so they agree on what
// "today" is.
const QTimeZone kZone("Europe/Berlin");

// No lookup ever yields a result: each query returns an empty list, so the controller fetches
// nothing.
filtercontrol::FilterController::Options offlineLookups()
{
    filtercontrol::FilterController::Options options;
    options.lookup = [](const QString &) { return QStringList(); };
    options.approvalProgram = QStringLiteral("pkexec");
    return options;
}

// The QBuffer writes straight into bytes, so once save returns, bytes holds the whole PNG.
QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A portrait-like picture for the demo user: warm backdrop, hair, face, neck and shoulders.
QByteArray demoPhoto()
{
    // Shapes are painted in order, each over the last: the face covers the top of the neck, the
    // fringe covers the top of the face, and the shoulders, which run past the bottom edge, cover
    // the bottom of the neck.
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient backdrop(0, 0, 0, 256);
    backdrop.setColorAt(0, QColor(0xf3, 0xd9, 0xc1));
    backdrop.setColorAt(1, QColor(0xe6, 0xa4, 0x87));
    painter.fillRect(image.rect(), backdrop);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x6b, 0x43, 0x32));
    painter.drawRoundedRect(QRectF(66, 46, 124, 150), 60, 60); // hair
    painter.setBrush(QColor(0xf2, 0xc9, 0xac));
    painter.drawRect(QRectF(112, 150, 32, 40)); // neck
    painter.setBrush(QColor(0xfb, 0xdc, 0xc4));
    painter.drawEllipse(QRectF(84, 70, 88, 104)); // face
    painter.setBrush(QColor(0x6b, 0x43, 0x32));
    // Chord angles are in sixteenths of a degree, so 0 to 180 * 16 is the upper half of the
    // ellipse.
    painter.drawChord(QRectF(80, 58, 96, 70), 0, 180 * 16); // fringe
    painter.setBrush(QColor(0x3d, 0x5a, 0x80));
    painter.drawEllipse(QRectF(34, 178, 188, 160)); // shoulders
    return png(image);
}

// A site icon of our own: the site's first letter on a coloured rounded square.
QByteArray siteIcon(const QString &host, const QColor &colour)
{
    // A new QImage holds undefined pixels; filling it with transparent keeps the area outside the
    // rounded corners clear.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0, 0, 64, 64), 14, 14);
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(40);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Only the first character of the site label is drawn, centred in the 64 px square.
    painter.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, ui::siteLabel(host).left(1));
    return png(image);
}

// Icons are stored through the cache class the view-models read from, so these hosts show a drawn
// icon with no network request.
void seedSiteIcons(const QString &directory)
{
    ui::FaviconCache cache(directory);
    const QList<std::pair<const char *, QColor>> icons{
        {"youtube.com", QColor(0xe5, 0x2d, 0x27)},  {"reddit.com", QColor(0xff, 0x45, 0x00)},
        {"x.com", QColor(0x14, 0x17, 0x1a)},        {"instagram.com", QColor(0xc1, 0x35, 0x84)},
        {"netflix.com", QColor(0xb2, 0x07, 0x10)},  {"news.ycombinator.com", QColor(0xff, 0x66, 0x00)},
        {"twitch.tv", QColor(0x91, 0x46, 0xff)},    {"tiktok.com", QColor(0x25, 0xf4, 0xee)},
        {"facebook.com", QColor(0x18, 0x77, 0xf2)}, {"linkedin.com", QColor(0x0a, 0x66, 0xc2)},
        {"amazon.com", QColor(0xff, 0x99, 0x00)},   {"espn.com", QColor(0xcc, 0x00, 0x00)},
        {"pinterest.com", QColor(0xe6, 0x00, 0x23)}, {"tumblr.com", QColor(0x36, 0x46, 0x5d)},
        {"discord.com", QColor(0x58, 0x65, 0xf2)},  {"twitter.com", QColor(0x1d, 0x9b, 0xf0)},
        {"ebay.com", QColor(0x00, 0x64, 0xd2)},     {"bbc.co.uk", QColor(0x1a, 0x1a, 0x1a)},
        {"cnn.com", QColor(0xcc, 0x00, 0x00)},
    };
    for (const auto &[host, colour] : icons)
        cache.storeIcon(QString::fromLatin1(host), siteIcon(QString::fromLatin1(host), colour));
}

} // namespace

// Members are built in header declaration order: dir comes before settings and stats, which read
// its path, and profileServer comes before client, which reads its url; reordering the header
// breaks these initialisers.
ContentFixture::ContentFixture(QObject *parent)
    : QObject(parent)
    , profileServer(demoPhoto(),
                    R"([{"display_name":"Maya Lindqvist","username":"maya","created_at":"2024-01-09T08:30:00Z"}])")
    , client({profileServer.url(), QStringLiteral("screenshots"), {}, {}},
             std::make_unique<backend::FakeSessionStore>(), std::make_unique<backend::FakeBrowserLauncher>())
    , auth(client.auth())
    , profile(client)
    , sessions({sessionSource, blockingSink, notifier, wake}, {std::chrono::hours(1), std::chrono::hours(1)})
    , filter({stateSink, filterManager, activator, processRunner, urlOpener}, offlineLookups())
    , settings(dir.filePath(QStringLiteral("halvo.ini")), QSettings::IniFormat)
    , stats(settings, blockingNotifier, sync::FocusStats::Options{fixedNow, [] { return kZone; }})
    , loginItem(loginService, settings)
{
    // The fake service is set to Enabled before the item is switched on, so the item and the
    // service agree.
    loginService.current = shell::LoginItemStatus::Enabled;
    loginItem.setEnabled(true);
    seedSiteIcons(dir.filePath(QStringLiteral("favicons")));
}

ContentFixture::~ContentFixture()
{
    // The sync loops end at their next turns of the event loop and still touch the fake
    // source's channels then: let them end while the source exists.
    sessions.stop();
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

void ContentFixture::startSession(const QStringList &domains, const QString &focusName,
                                  const std::optional<QDateTime> &since)
{
    // The fake source now holds exactly one active session; its id is name-based, so every run
    // uses the same id.
    sessionSource.rows = std::vector<sync::ActiveSessionRow>{
        {QUuid::createUuidV5(QUuid(), QStringLiteral("session")), true, since, domains, focusName}};
    // start only begins following the user; waiting on refresh means the session is published
    // before the caller goes on to render.
    sessions.start(kDemoUser);
    QCoro::waitFor(sessions.refresh());
}

void ContentFixture::setWeekSeconds(qint64 seconds)
{
    // The whole total is stored under one key, today's date in the zone in ISO form; for example
    // 15912 seconds land entirely on today, which lies within the last seven days.
    settings.setValue(QStringLiteral("focusDailySeconds"),
                      QVariantMap{{fixedNow().toTimeZone(kZone).date().toString(Qt::ISODate), seconds}});
    // The change is announced through the notifier the stats were built with, and one turn of the
    // event loop lets queued work run before returning.
    Q_EMIT blockingNotifier.halvoBlockingChanged(false);
    QCoreApplication::processEvents();
}

void ContentFixture::answerActivation(const filtercontrol::ActivationAnswer &answer)
{
    // activate sends a request to the fake activator, which then answers every request it has
    // collected; ten turns of the event loop let the controller's handling finish.
    filter.activate();
    activator.answer(activator.requests, answer);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

void ContentFixture::loadProfile()
{
    // Blocks until the profile and photo, served by the loopback server, have loaded.
    QCoro::waitFor(profile.load(kDemoUser, QStringLiteral("maya@example.com")));
}

ui::ContentViewModels *ContentFixture::models(QObject &owner)
{
    // Starts from the build-time values and overrides only the favicon service address.
    QJsonObject info = account::InfoDictionary::buildTimeValues();
    // Icons not drawn above would be asked for here, where nothing answers: the globe.
    info.insert(QStringLiteral("FAVICON_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9/"));
    ui::ContentViewModels::Options options;
    options.info = account::InfoDictionary(info);
    // Opening the extension store page does nothing in these pictures.
    options.openExtensionStorePage = [] {};
    options.faviconCacheDirectory = dir.filePath(QStringLiteral("favicons"));
    // The same fixed clock and zone as the stats, so the screen and the stats count time alike.
    options.now = fixedNow;
    options.timeZone = [] { return kZone; };
    // The view-models are parented to owner and hold references to these members; in addContent
    // the fixture is a child of the same owner.
    return new ui::ContentViewModels(
        {auth, profile, sessions, filter, updater, stats, loginItem}, std::move(options), &owner);
}

} // namespace halvo::screenshots
