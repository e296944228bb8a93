// Site icons: fetched from the favicon service off the main thread, kept on disk per host,
// bounded in redirects and size, and the globe for anything unusable.
#include "app/images/image_decoding.h"
#include "app/images/image_download.h"
#include "app/ui/content/favicon_cache.h"
#include "app/ui/content/favicon_image_provider.h"

#include "loopback_http_server.h"
#include "test_images.h"

#include <QQuickTextureFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace halvo::images;
using namespace halvo::ui;
using namespace halvo::testing;

namespace {

// Holds one image response's result: finished is set by its finished handler, and image is
// converted to premultiplied ARGB32 so pixel comparisons do not depend on the decoder's format.
struct Outcome {
    bool finished = false;
    QImage image;

    // Every load asks for 30×30, so the placeholder is the globe drawn at that size, compared
    // pixel for pixel. A null image is neither globe nor icon.
    bool isGlobe() const { return image == globeIcon(QSize(30, 30)); }
    bool isIcon() const { return !image.isNull() && !isGlobe(); }
};

} // namespace

// Each test gets a new temporary cache directory and a clock fixed at its start. Tests age cache
// entries by assigning to now, never by waiting.
class FaviconProviderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> cache;
    QString cacheDir;
    QDateTime now;

    // Points the provider at the loopback server's /ip3/ path. The first test shows a host then
    // being fetched as /ip3/<host>.ico.
    std::unique_ptr<FaviconImageProvider> makeProvider(const LoopbackHttpServer &server)
    {
        return std::make_unique<FaviconImageProvider>(FaviconImageProvider::Options{
            server.baseUrl().resolved(QUrl(QStringLiteral("/ip3/"))), cacheDir,
            [this] { return now; }});
    }

    // Requests each host and waits for every answer; answers arrive from the loader thread.
    QList<Outcome> load(FaviconImageProvider &provider, const QStringList &hosts)
    {
        // Sized up front and never appended to afterwards, because the handlers write through a
        // reference by index.
        QList<Outcome> outcomes(hosts.size());
        QList<QQuickImageResponse *> responses;
        for (qsizetype i = 0; i < hosts.size(); ++i) {
            QQuickImageResponse *response = provider.requestImageResponse(hosts.at(i), QSize(30, 30));
            responses.append(response);
            // Finished can come from the loader thread. A queued connection runs the handler on
            // this object's thread, where the QTRY loop below spins the event loop.
            connect(response, &QQuickImageResponse::finished, this, [&outcomes, i, response] {
                outcomes[i].finished = true;
                if (QQuickTextureFactory *texture = response->textureFactory()) {
                    outcomes[i].image = texture->image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
                    // Qt passes ownership of the returned texture factory to the caller, so it is
                    // freed once its image has been copied out.
                    delete texture;
                }
            }, Qt::QueuedConnection);
        }
        for (qsizetype i = 0; i < hosts.size(); ++i)
            [&] { QTRY_VERIFY_WITH_TIMEOUT(outcomes[i].finished, 20'000); }();
        // Responses are deleted only after every one of them has finished.
        qDeleteAll(responses);
        return outcomes;
    }

private Q_SLOTS:
    void init()
    {
        cache = std::make_unique<QTemporaryDir>();
        QVERIFY(cache->isValid());
        cacheDir = cache->path();
        now = QDateTime::currentDateTimeUtc();
    }

    void fetchesOnceAndThenServesFromDisk()
    {
        // Only the example.com icon path gets the 64×64 dark cyan PNG; any other path gets 404.
        LoopbackHttpServer server([](const RecordedRequest &r) {
            if (r.url.path() == QLatin1String("/ip3/example.com.ico"))
                return CannedResponse{200, encodedImage({64, 64}), {}};
            return CannedResponse{404, {}, {}};
        });
        {
            auto provider = makeProvider(server);
            // Twenty capsules of one host share one download.
            const auto outcomes = load(*provider, QStringList(20, QStringLiteral("example.com")));
            for (const Outcome &outcome : outcomes) {
                QVERIFY(outcome.isIcon());
                QCOMPARE(outcome.image.size(), QSize(30, 30));
                // The 64×64 icon comes back at 30×30 with a transparent corner and the fill colour
                // at the centre.
                QCOMPARE(qAlpha(outcome.image.pixel(0, 0)), 0); // rounded corners
                QCOMPARE(outcome.image.pixelColor(15, 15), QColor(Qt::darkCyan));
            }
            QCOMPARE(server.requests.size(), 1);
        }
        // The next session (a new provider, as after a restart) reads the disk.
        auto provider = makeProvider(server);
        QVERIFY(load(*provider, {QStringLiteral("example.com")}).first().isIcon());
        QCOMPARE(server.requests.size(), 1);

        // A month later the icon is fetched again.
        now = now.addDays(31);
        load(*provider, {QStringLiteral("example.com")});
        QCOMPARE(server.requests.size(), 2);
    }

    void unusableIconsShowTheGlobe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("fetchesForTwoLoads"); // 1: the answer was remembered
        QTest::newRow("not found") << 404 << QByteArray() << 1;
        QTest::newRow("not an image") << 200 << QByteArray("<html>no icon here</html>") << 1;
        QTest::newRow("empty") << 200 << QByteArray() << 1;
        QTest::newRow("over 5 MB") << 200 << QByteArray(ImageDownloader::kMaxBytes + 1, 'x') << 1;
        // A 503 is not remembered, so each of the two loads fetches again.
        QTest::newRow("server trouble is tried again") << 503 << QByteArray() << 2;
    }

    void unusableIconsShowTheGlobe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The handler captures the fetched row values by reference; they outlive the server, which
        // is destroyed first.
        LoopbackHttpServer server([&](const RecordedRequest &) { return CannedResponse{status, body, {}}; });
        auto provider = makeProvider(server);
        QVERIFY(load(*provider, {QStringLiteral("example.org")}).first().isGlobe());
        QVERIFY(load(*provider, {QStringLiteral("example.org")}).first().isGlobe());
        QTEST(int(server.requests.size()), "fetchesForTwoLoads");

        // A host without an icon is asked again the next day.
        if (status != 503) {
            now = now.addDays(2);
            load(*provider, {QStringLiteral("example.org")});
            QCOMPARE(server.requests.size(), 2);
        }
    }

    void followsAFewRedirectsButNotMore_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("one") << 1 << true;
        QTest::newRow("five") << 5 << true;
        QTest::newRow("six") << 6 << false;
    }

    void followsAFewRedirectsButNotMore()
    {
        QFETCH(int, hops);
        QFETCH(bool, loaded);
        LoopbackHttpServer server;
        // The handler is set after construction because it needs server.baseUrl(). Hop N answers
        // 302 to /hop/N+1 until N equals hops, so "six" needs six redirects and gets the globe.
        server.setHandler([&server, hops](const RecordedRequest &r) {
            const int hop = r.url.path().startsWith(QLatin1String("/hop/"))
                ? r.url.path().mid(5).toInt()
                : 0;
            if (hop == hops)
                return CannedResponse{200, encodedImage({16, 16}), {}};
            const QByteArray next = server.baseUrl().resolved(QUrl(QStringLiteral("/hop/%1").arg(hop + 1))).toEncoded();
            return CannedResponse{302, {}, {{"Location", next}}};
        });
        auto provider = makeProvider(server);
        const Outcome outcome = load(*provider, {QStringLiteral("redirected.example")}).first();
        QCOMPARE(outcome.isIcon(), loaded);
        // Whether or not the chain is followed, the provider answers with a picture and never a
        // null image.
        QVERIFY(outcome.isIcon() || outcome.isGlobe());
    }

    void unreachableServiceIsTriedAgain()
    {
        LoopbackHttpServer server([](const RecordedRequest &) { return CannedResponse{200, encodedImage({16, 16}), {}}; });
        auto provider = makeProvider(server);
        // Closed before any request is made, so the fetch fails to connect rather than getting an
        // HTTP status.
        server.close();
        QVERIFY(load(*provider, {QStringLiteral("offline.example")}).first().isGlobe());
        // A connection failure is not stored in the cache, so the next load asks the service
        // again.
        QVERIFY(!FaviconCache(cacheDir).find(QStringLiteral("offline.example"), now)); // nothing remembered
    }

    // A host with parent-directory segments is stored and found under its own name, while the
    // cache writes exactly one file, whose name does not contain the host's text.
    void cacheKeepsHostsOutOfThePath()
    {
        FaviconCache icons(cacheDir);
        const QString host = QStringLiteral("../../etc/passwd");
        icons.storeIcon(host, "bytes");
        const auto found = icons.find(host, now);
        QVERIFY(found);
        QCOMPARE(found->bytes, QByteArray("bytes"));
        const QStringList files = QDir(cacheDir).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(!files.first().contains(QLatin1String("passwd")));
    }
};

QTEST_MAIN(FaviconProviderTest)
#include "favicon_provider_test.moc"
