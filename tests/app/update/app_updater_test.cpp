// The updater against a loopback server publishing a feed signed with a key made for the test:
// what a check finds, what a failed check leaves alone, and what reaches the installer.
#include "app/update/app_updater.h"
#include "app/update/fakes/fake_update_install_platform.h"

#include "loopback_http_server.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <functional>

using namespace halvo::update;
using halvo::testing::CannedResponse;
using halvo::testing::LoopbackHttpServer;
using Status = UpdateWindowModel::Status;

namespace {

// What the server publishes: a feed (signed unless told otherwise) and the package it names.
struct Publication {
    // Each publication makes a fresh key. options() gives the updater its public half, so any
    // document signed by another key fails to verify.
    Ed25519SecretKey key = Ed25519SecretKey::generate();
    // Maps a URL path to the reply the loopback server sends. Paths missing from the map get a
    // 404.
    QHash<QString, CannedResponse> routes;
    QByteArray package;

    // packageUrl points at /halvo.deb on the server, and length and signature come from the
    // package bytes as they are now. Changing the route body afterwards therefore breaks download
    // verification while the feed itself stays valid.
    AppcastItem release(const QUrl &base, const QString &display, const QString &build,
                        const QString &architecture = QStringLiteral("amd64")) const
    {
        AppcastItem item;
        item.version = {display, build};
        item.architecture = architecture;
        item.title = QStringLiteral("Halvo ") + display;
        item.releaseNotes = QStringLiteral("Notes for ") + display;
        item.packageUrl = base.resolved(QUrl(QStringLiteral("/halvo.deb")));
        item.length = package.size();
        item.signature = key.sign(package);
        return item;
    }
    // Serves the document at /feed.xml and its base64 signature, with a trailing newline, at
    // /feed.xml.sig. signer may differ from key to publish a feed signed by the wrong key.
    void publish(const QByteArray &document, const Ed25519SecretKey &signer)
    {
        routes.insert(QStringLiteral("/feed.xml"), {200, document, {}});
        routes.insert(QStringLiteral("/feed.xml.sig"), {200, signer.sign(document).toBase64() + '\n', {}});
    }
    // The usual case: an appcast titled Halvo holding the items and signed with the publication's
    // own key.
    void publish(const std::vector<AppcastItem> &items) { publish(writeAppcast(QStringLiteral("Halvo"), items), key); }
};

using Arrange = std::function<void(Publication &, const QUrl &base)>;

} // namespace

// Registering Arrange lets data rows carry a lambda that changes what the server publishes between
// checks.
Q_DECLARE_METATYPE(Arrange)

class AppUpdaterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Publication> _feed;
    // The server answers from _feed->routes through the lambda installed in init, so _feed must
    // stay alive as long as the server.
    std::unique_ptr<LoopbackHttpServer> _server;
    std::unique_ptr<FakeUpdateInstallPlatform> _platform;
    std::unique_ptr<QTemporaryDir> _downloads;
    // The updater is built against *_platform, so cleanup destroys it before the next init
    // replaces the platform.
    std::unique_ptr<AppUpdater> _updater;

    // Without a feed, the options never hold one: GCC 12 at -O3 takes moving a reset one for a
    // read of uninitialised memory.
    AppUpdater::Options options(std::chrono::milliseconds interval = std::chrono::hours(24), bool withFeed = true)
    {
        // The default 24-hour interval keeps background checks from repeating during a test.
        // withFeed false leaves options.feed unset.
        AppUpdater::Options options;
        if (withFeed)
            options.feed = FeedSource{_server->baseUrl().resolved(QUrl(QStringLiteral("/feed.xml"))),
                                      _feed->key.publicKey()};
        options.releasePage = QUrl(QStringLiteral("https://example.org/halvo/releases"));
        // The running release is 1.0.0 build 5. The rows treat a higher version, or a higher build
        // of 1.0.0, as newer.
        options.running = {QStringLiteral("1.0.0"), QStringLiteral("5")};
        options.architecture = QStringLiteral("amd64");
        // The loopback server speaks plain http, so loopback http must be allowed. The 2-second
        // timeout bounds the rows whose server never answers.
        options.download.allowLoopbackHttp = true;
        options.download.transferTimeout = std::chrono::seconds(2);
        options.backgroundInterval = interval;
        // Downloads go to a per-test temporary directory, so installsOnlyAVerifiedPackage can
        // check that it is left empty.
        options.downloadParent = _downloads->path();
        return options;
    }
    // Moves the options into a new AppUpdater built against the fake platform, replacing any
    // earlier updater.
    void makeUpdater(AppUpdater::Options opts) { _updater = std::make_unique<AppUpdater>(std::move(opts), *_platform); }

    // Runs a user check to its end; the window's status afterwards.
    Status checkNow()
    {
        QSignalSpy finished(_updater.get(), &AppUpdater::checkFinished);
        _updater->checkNow();
        // The spy exists before checkNow, so a finish signal emitted during the call is not
        // missed. A check that ends inside the call, as with no feed or a refused URL, leaves
        // isChecking false and the wait is skipped.
        if (_updater->isChecking())
            finished.wait(15000); // a check still running shows as Checking to the caller
        return _updater->window().status();
    }
    // Same pattern as checkNow: it waits only while the window reports an install in progress,
    // then returns the resulting status.
    Status installShown()
    {
        QSignalSpy finished(_updater.get(), &AppUpdater::installFinished);
        _updater->window().install();
        if (_updater->window().isBusyInstalling())
            finished.wait(15000);
        return _updater->window().status();
    }
    // Counts the feed requests the server recorded, which is the measure of how many checks
    // actually went out.
    int feedRequests() const { return int(_server->requestsTo(QStringLiteral("/feed.xml")).size()); }

private slots:
    void init()
    {
        _feed = std::make_unique<Publication>();
        // 300 KiB from the fixed seed 7 gives every run the same package. fillRange writes
        // 300*1024/4 = 76800 quint32 words, which fills the buffer exactly.
        _feed->package.resize(300 * 1024);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(_feed->package.data()), _feed->package.size() / 4);
        Publication *feed = _feed.get();
        // The raw Publication pointer stays valid because init replaces _feed and the server
        // together.
        _server = std::make_unique<LoopbackHttpServer>([feed](const halvo::testing::RecordedRequest &request) {
            return feed->routes.value(request.url.path(), CannedResponse{404, "missing", {}});
        });
        // The package route is present from the start; each test publishes only the feed.
        _feed->routes.insert(QStringLiteral("/halvo.deb"), {200, _feed->package, {}});
        _platform = std::make_unique<FakeUpdateInstallPlatform>();
        _downloads = std::make_unique<QTemporaryDir>();
        makeUpdater(options());
    }
    void cleanup() { _updater.reset(); }

    void checkOutcomes_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QString>("available"); // after the check; "1.5.0" was found before it
        QTest::addColumn<Status>("shown");
        // Builds an Arrange that publishes the listed display version, build and architecture
        // triples, signed normally.
        const auto items = [](std::initializer_list<std::array<const char *, 3>> releases) -> Arrange {
            std::vector<std::array<const char *, 3>> list(releases);
            return [list](Publication &feed, const QUrl &base) {
                std::vector<AppcastItem> published;
                for (const auto &[display, build, arch] : list)
                    published.push_back(feed.release(base, display, build, arch));
                feed.publish(published);
            };
        };
        // Signs the document first and then lets change edit it, so the served bytes no longer
        // match the served signature.
        const auto signedAfter = [](std::function<void(QByteArray &)> change) -> Arrange {
            return [change](Publication &feed, const QUrl &base) {
                QByteArray document = writeAppcast(QStringLiteral("Halvo"), {feed.release(base, "2.0.0", "1")});
                const QByteArray signature = feed.key.sign(document).toBase64();
                change(document);
                feed.routes.insert(QStringLiteral("/feed.xml"), {200, document, {}});
                feed.routes.insert(QStringLiteral("/feed.xml.sig"), {200, signature, {}});
            };
        };

        QTest::newRow("newer") << items({{"2.0.0", "1", "amd64"}}) << "2.0.0" << Status::Available;
        QTest::newRow("newer build, same version") << items({{"1.0.0", "6", "amd64"}}) << "1.0.0" << Status::Available;
        QTest::newRow("same: found-then-none clears it") << items({{"1.0.0", "5", "amd64"}}) << "" << Status::UpToDate;
        QTest::newRow("older") << items({{"0.9.0", "9", "amd64"}}) << "" << Status::UpToDate;
        // Only arm64 is offered and the updater runs as amd64, so nothing applies.
        QTest::newRow("newer for another machine only") << items({{"3.0.0", "1", "arm64"}}) << "" << Status::UpToDate;
        QTest::newRow("feed changed after signing")
            << signedAfter([](QByteArray &d) { d.replace("2.0.0", "2.0.1"); }) << "1.5.0" << Status::Failed;
        QTest::newRow("signed with another key") << Arrange([](Publication &feed, const QUrl &base) {
            feed.publish(writeAppcast(QStringLiteral("Halvo"), {feed.release(base, "2.0.0", "1")}),
                         Ed25519SecretKey::generate());
        }) << "1.5.0" << Status::Failed;
        QTest::newRow("unsigned") << Arrange([](Publication &feed, const QUrl &base) {
            feed.publish({feed.release(base, "2.0.0", "1")});
            feed.routes.remove(QStringLiteral("/feed.xml.sig"));
        }) << "1.5.0" << Status::Failed;
        QTest::newRow("signature not base64") << Arrange([](Publication &feed, const QUrl &base) {
            feed.publish({feed.release(base, "2.0.0", "1")});
            feed.routes.insert(QStringLiteral("/feed.xml.sig"), {200, "<html>not here</html>", {}});
        }) << "1.5.0" << Status::Failed;
        QTest::newRow("feed 404") << Arrange([](Publication &feed, const QUrl &) {
            feed.routes.remove(QStringLiteral("/feed.xml"));
        }) << "1.5.0" << Status::Failed;
        QTest::newRow("server error") << Arrange([](Publication &feed, const QUrl &) {
            feed.routes.insert(QStringLiteral("/feed.xml"), {503, "busy", {}});
        }) << "1.5.0" << Status::Failed;
        QTest::newRow("server never answers") << Arrange([](Publication &feed, const QUrl &) {
            // The fourth field marks a route the server never answers. The check must still end,
            // as Failed, within checkNow's wait.
            feed.routes.insert(QStringLiteral("/feed.xml"), {200, {}, {}, true});
        }) << "1.5.0" << Status::Failed;
        QTest::newRow("malformed but signed") << Arrange([](Publication &feed, const QUrl &) {
            feed.publish("<rss version=\"2.0\"><channel><item><title>", feed.key);
        }) << "1.5.0" << Status::Failed;
        // A 2 MiB body, signed with the right key, must still fail.
        QTest::newRow("feed larger than any feed") << Arrange([](Publication &feed, const QUrl &) {
            feed.publish(QByteArray(2 * 1024 * 1024, ' '), feed.key);
        }) << "1.5.0" << Status::Failed;
    }
    void checkOutcomes()
    {
        QFETCH(Arrange, arrange);
        QFETCH(QString, available);
        QFETCH(Status, shown);
        const QUrl base = _server->baseUrl();
        // Every row starts from a successful check that found 1.5.0. The rows can then show
        // whether a failed check keeps that version and whether a good one replaces or clears it.
        _feed->publish({_feed->release(base, "1.5.0", "1")});
        QCOMPARE(checkNow(), Status::Available);
        QCOMPARE(_updater->availableVersion(), QStringLiteral("1.5.0"));

        arrange(*_feed, base);
        QSignalSpy versionChanged(_updater.get(), &Updater::availableVersionChanged);
        QCOMPARE(checkNow(), shown);
        QCOMPARE(_updater->availableVersion(), available);
        // availableVersionChanged fires only when the second check changes the version. Failures
        // keep 1.5.0 and emit nothing.
        QCOMPARE(versionChanged.size(), available == QLatin1String("1.5.0") ? 0 : 1);
        if (shown == Status::Failed)
            QVERIFY(!_updater->window().errorText().isEmpty());
        if (shown == Status::Available) {
            QCOMPARE(_updater->window().version(), available);
            QCOMPARE(_updater->window().releaseNotes(), QStringLiteral("Notes for ") + available);
        }
        // No check, successful or not, hands anything to the installer.
        QVERIFY(_platform->installations.isEmpty());
    }

    void checksAtOnceShareOneOutcome()
    {
        _feed->publish({_feed->release(_server->baseUrl(), "2.0.0", "1")});
        QSignalSpy finished(_updater.get(), &AppUpdater::checkFinished);
        QSignalSpy presented(&_updater->window(), &UpdateWindowModel::presentRequested);
        // Background and user checks are interleaved while the first is still running.
        _updater->checkInBackground();
        _updater->checkNow();
        _updater->checkInBackground();
        _updater->checkNow();
        // Straight after the calls the window already shows Checking, because user checks joined
        // the running one.
        QCOMPARE(_updater->window().status(), Status::Checking);
        QVERIFY(finished.wait(15000));
        QTest::qWait(200); // nothing else is on its way
        QCOMPARE(finished.size(), 1);
        // One finish and one feed request: every later call joined the first check instead of
        // starting another.
        QCOMPARE(feedRequests(), 1);
        // One presentRequested per checkNow; the background calls present nothing.
        QCOMPARE(presented.size(), 2);
        QCOMPARE(_updater->availableVersion(), QStringLiteral("2.0.0"));
        QCOMPARE(_updater->window().status(), Status::Available);
    }

    void backgroundChecksAreSilentAndRepeat()
    {
        // Rebuilds the updater with a 300 ms interval so background checks repeat within the test.
        makeUpdater(options(std::chrono::milliseconds(300)));
        _feed->publish({_feed->release(_server->baseUrl(), "2.0.0", "1")});
        QSignalSpy presented(&_updater->window(), &UpdateWindowModel::presentRequested);
        _updater->checkInBackground();
        QTRY_COMPARE_WITH_TIMEOUT(_updater->availableVersion(), QStringLiteral("2.0.0"), 15000);
        // A second feed request arriving without any further call shows that the check repeats on
        // its own.
        QTRY_VERIFY_WITH_TIMEOUT(feedRequests() >= 2, 15000);
        QCOMPARE(presented.size(), 0);
        QCOMPARE(_updater->window().status(), Status::Idle);

        // A failing background check says nothing and keeps the version.
        _feed->routes.remove(QStringLiteral("/feed.xml"));
        const int before = feedRequests();
        // Two more requests after the feed was removed show that the timer keeps running after
        // failures.
        QTRY_VERIFY_WITH_TIMEOUT(feedRequests() >= before + 2, 15000);
        QCOMPARE(_updater->availableVersion(), QStringLiteral("2.0.0"));
        QCOMPARE(_updater->window().status(), Status::Idle);
    }

    void withoutFeedUserHearsSoAndBackgroundStaysSilent()
    {
        // No feed and a 50 ms interval: background checks have nothing to fetch.
        makeUpdater(options(std::chrono::milliseconds(50), false));
        _updater->checkInBackground();
        // 300 ms spans several intervals, yet no request reaches the server.
        QTest::qWait(300);
        QCOMPARE(_updater->window().status(), Status::Idle);
        QCOMPARE(_server->requests.size(), 0);

        QCOMPARE(checkNow(), Status::Failed);
        QCOMPARE(_updater->window().errorText(), kNoUpdateSourceMessage);
        QCOMPARE(_server->requests.size(), 0);
    }

    void refusesPlainHttpUnlessLoopbackIsAllowed()
    {
        AppUpdater::Options opts = options();
        // With loopback http refused, the http feed URL is rejected before any request is sent.
        opts.download.allowLoopbackHttp = false;
        makeUpdater(std::move(opts));
        _feed->publish({_feed->release(_server->baseUrl(), "2.0.0", "1")});
        QCOMPARE(checkNow(), Status::Failed);
        QCOMPARE(_server->requests.size(), 0);

        // With loopback http allowed, https is accepted for any host and http only for a loopback
        // host such as [::1]. A private address, file and ftp are refused, the last even on
        // 127.0.0.1.
        HttpDownloader loopbackAllowed({true});
        QVERIFY(loopbackAllowed.isAllowed(QUrl(QStringLiteral("https://updates.example.org/feed.xml"))));
        QVERIFY(loopbackAllowed.isAllowed(QUrl(QStringLiteral("http://[::1]:8080/feed.xml"))));
        QVERIFY(!loopbackAllowed.isAllowed(QUrl(QStringLiteral("http://updates.example.org/feed.xml"))));
        QVERIFY(!loopbackAllowed.isAllowed(QUrl(QStringLiteral("http://10.0.0.1/feed.xml"))));
        QVERIFY(!loopbackAllowed.isAllowed(QUrl(QStringLiteral("file:///tmp/feed.xml"))));
        QVERIFY(!loopbackAllowed.isAllowed(QUrl(QStringLiteral("ftp://127.0.0.1/feed.xml"))));
    }

    void installsOnlyAVerifiedPackage_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<bool>("installed");
        // Each row changes the /halvo.deb route after the feed is published, so the feed's length
        // and signature still describe the original bytes.
        QTest::newRow("intact") << Arrange([](Publication &, const QUrl &) {}) << true;
        QTest::newRow("truncated") << Arrange([](Publication &feed, const QUrl &) {
            feed.routes[QStringLiteral("/halvo.deb")].body.chop(1000);
        }) << false;
        QTest::newRow("longer than the feed says") << Arrange([](Publication &feed, const QUrl &) {
            feed.routes[QStringLiteral("/halvo.deb")].body.append("trailing");
        }) << false;
        QTest::newRow("one byte changed") << Arrange([](Publication &feed, const QUrl &) {
            // Flips the low bit of byte 1000. The length stays right and only the signature check
            // can reject it.
            feed.routes[QStringLiteral("/halvo.deb")].body[1000] ^= 1;
        }) << false;
        QTest::newRow("package 404") << Arrange([](Publication &feed, const QUrl &) {
            feed.routes.remove(QStringLiteral("/halvo.deb"));
        }) << false;
        QTest::newRow("package server never answers") << Arrange([](Publication &feed, const QUrl &) {
            // The package request gets no answer, so the download must fail by the transfer
            // timeout.
            feed.routes[QStringLiteral("/halvo.deb")].noAnswer = true;
        }) << false;
    }
    void installsOnlyAVerifiedPackage()
    {
        QFETCH(Arrange, arrange);
        QFETCH(bool, installed);
        _feed->publish({_feed->release(_server->baseUrl(), "2.0.0", "1")});
        // The check runs first, so the window has a release to install. arrange then alters only
        // the package.
        QCOMPARE(checkNow(), Status::Available);
        arrange(*_feed, _server->baseUrl());

        QCOMPARE(installShown(), installed ? Status::Installed : Status::Failed);
        if (!installed) {
            QVERIFY(_platform->installations.isEmpty());
            QVERIFY(!_updater->window().errorText().isEmpty());
            // A failed install keeps the found version so the user can try again.
            QCOMPARE(_updater->availableVersion(), QStringLiteral("2.0.0"));
        } else {
            QCOMPARE(_platform->installations.size(), 1);
            const auto &installation = _platform->installations.first();
            // The installer receives exactly the published bytes.
            QCOMPARE(installation.bytes, _feed->package);
            // The file is named from package, version 2.0.0, build 1 and architecture amd64.
            QVERIFY(installation.path.endsWith(QLatin1String("/halvo_2.0.0-1_amd64.deb")));
            // The containing directory was created with mode 0700, as recorded by the fake.
            QCOMPARE(installation.directoryMode, 0700u);
            // The downloaded file is gone after the install, and the found version is cleared.
            QVERIFY(!QFileInfo::exists(installation.path));
            QCOMPARE(_updater->availableVersion(), QString());
        }
        // The download directory ends empty in every row, whether the install succeeded or failed.
        QVERIFY(QDir(_downloads->path()).isEmpty());
    }

    void installerOutcomesReachTheWindow()
    {
        _feed->publish({_feed->release(_server->baseUrl(), "2.0.0", "1")});
        // The fake installer reports Cancelled, and the window shows its own sentence for it.
        _platform->installResult = halvo::fail(halvo::ErrorCode::Cancelled, "dismissed");
        QCOMPARE(checkNow(), Status::Available);
        QCOMPARE(installShown(), Status::Failed);
        QCOMPARE(_updater->window().errorText(), QStringLiteral("The installation was cancelled."));
        QCOMPARE(_updater->availableVersion(), QStringLiteral("2.0.0"));

        // An empty result makes the next install succeed. The failed install kept 2.0.0, so the
        // next check finds it again.
        _platform->installResult = {};
        QCOMPARE(checkNow(), Status::Available);
        QCOMPARE(installShown(), Status::Installed);
        _updater->window().relaunch();
        QCOMPARE(_platform->relaunches, 1);
        // After the install the window keeps offering the relaunch rather than a new check.
        QCOMPARE(checkNow(), Status::Installed);
    }

    void outsideThePackageInstallOpensTheReleasePage()
    {
        // Set before makeUpdater, so the new updater is built against a platform that reports no
        // installed package.
        _platform->installedPackage = false;
        makeUpdater(options());
        QVERIFY(!_updater->window().installsInPlace());
        _feed->publish({_feed->release(_server->baseUrl(), "2.0.0", "1")});
        QCOMPARE(checkNow(), Status::Available);
        // install then opens the configured release page instead of downloading anything.
        _updater->window().install();
        QCOMPARE(_platform->openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/halvo/releases"))});
        QVERIFY(_server->requestsTo(QStringLiteral("/halvo.deb")).isEmpty());
        QVERIFY(_platform->installations.isEmpty());
    }
};

// QTEST_GUILESS_MAIN runs the test slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(AppUpdaterTest)
#include "app_updater_test.moc"
