// The profile and info pages' view-models against the real profile store, login item and
// auth manager.
#include "app/images/image_download.h"
#include "app/ui/content/info_view_model.h"
#include "app/ui/content/profile_view_model.h"

#include "content_fixture.h"
#include "test_images.h"

#include <QSignalSpy>
#include <QTest>

using namespace halvo;
using namespace halvo::ui;
using namespace halvo::testing;

class ProfileViewModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ContentFixture> f;
    // Shared between the view-model and the avatar provider, so the photo the view-model keeps is
    // what requestImage serves.
    std::shared_ptr<AvatarPhoto> photo = std::make_shared<AvatarPhoto>();
    AvatarImageProvider avatars{photo};
    // A fixed zone keeps the member-day counts below independent of the machine's time zone.
    QTimeZone zone{"America/New_York"};

    std::unique_ptr<ProfileViewModel> makeViewModel()
    {
        // The clock reads f->now and the zone lambda returns the zone field, so tests steer both
        // by assignment.
        return std::make_unique<ProfileViewModel>(
            ProfileViewModel::Sources{f->profile, f->loginItem, f->auth, photo},
            ProfileViewModel::Options{[this] { return f->now; }, [this] { return zone; }});
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ContentFixture>(); }
    void cleanup() { f.reset(); }

    void showsTheLoadedProfile()
    {
        auto vm = makeViewModel();
        // Before any profile is loaded, the day count is -1 and the member text is empty.
        QCOMPARE(vm->memberDays(), -1);
        QCOMPARE(vm->memberText(), QString());
        QVERIFY(!vm->hasAvatar());
        QCOMPARE(vm->avatarSource(), QString());

        // Set before load so that the profile load also fetches a 400×300 photo.
        f->photo = encodedImage({400, 300});
        QSignalSpy avatarChanges(vm.get(), &ProfileViewModel::avatarChanged);
        QCoro::waitFor(f->profile.load(QUuid::fromString(kUserId), QStringLiteral("ada@example.com")));
        QCOMPARE(vm->displayName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(vm->handle(), QStringLiteral("@ada"));
        QCOMPARE(vm->initial(), QStringLiteral("A"));
        QVERIFY(vm->hasAvatar());
        QVERIFY(avatarChanges.size() >= 1);
        QVERIFY(vm->avatarSource().startsWith(QStringLiteral("image://avatar/")));

        // The photo fills a circle of the size asked for; outside it is transparent.
        QSize size;
        // Asked for at 96×96, the served image reports that size. Its corner pixel, outside the
        // circle, is transparent and its centre is the fill colour.
        const QImage served = avatars.requestImage(QStringLiteral("1"), &size, QSize(96, 96));
        QCOMPARE(size, QSize(96, 96));
        QCOMPARE(qAlpha(served.pixel(1, 1)), 0);
        QCOMPARE(served.pixelColor(48, 48), QColor(Qt::darkCyan));

        // Created 2024-05-01 10:00 UTC (06:00 in New York); now 2025-03-07 06:00 in New York.
        QCOMPARE(vm->memberDays(), 310);
        QCOMPARE(vm->memberText(), QStringLiteral("Member for 310 days"));
    }

    // The photo comes through at most five redirects and 5 MB, announced or not; anything
    // else leaves the placeholder, while the rest of the profile still loads.
    void avatarDownloadIsBounded_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("announceLength");
        QTest::addColumn<int>("redirects");
        QTest::addColumn<QByteArray>("finalLocation"); // empty: the loopback server
        QTest::addColumn<bool>("shown");

        // The table's sizes are built around this limit: exactly at it is shown, one byte over is
        // not.
        const qint64 limit = images::ImageDownloader::kMaxBytes;
        const QByteArray photo = encodedImage({2000, 1500}, "JPG");
        // Bytes after the picture's end are ignored by the decoder: a photo of any length.
        const auto padded = [&photo](qint64 size) { return photo + QByteArray(size - photo.size(), '\0'); };
        QTest::newRow("photo") << 200 << photo << true << 0 << QByteArray() << true;
        QTest::newRow("five redirects") << 200 << photo << true << 5 << QByteArray() << true;
        QTest::newRow("six redirects") << 200 << photo << true << 6 << QByteArray() << false;
        // The last hop points at a file URL, which is not followed, so the placeholder stays.
        QTest::newRow("redirect to a file") << 200 << photo << true << 1 << QByteArray("file:///etc/hostname") << false;
        QTest::newRow("5 MB") << 200 << padded(limit) << true << 0 << QByteArray() << true;
        QTest::newRow("5 MB, no length") << 200 << padded(limit) << false << 0 << QByteArray() << true;
        QTest::newRow("over 5 MB") << 200 << padded(limit + 1) << true << 0 << QByteArray() << false;
        QTest::newRow("over 5 MB, no length") << 200 << padded(limit + 1) << false << 0 << QByteArray() << false;
        // Four times the limit, with no length announced, reached after two redirects; the photo
        // is still refused.
        QTest::newRow("far over, no length") << 200 << padded(4 * limit) << false << 2 << QByteArray() << false;
        QTest::newRow("garbage") << 200 << QByteArray("<html>no photo</html>") << false << 0 << QByteArray() << false;
        QTest::newRow("empty") << 200 << QByteArray() << true << 0 << QByteArray() << false;
        QTest::newRow("not found") << 404 << photo << true << 0 << QByteArray() << false;
    }

    void avatarDownloadIsBounded()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, announceLength);
        QFETCH(int, redirects);
        QFETCH(QByteArray, finalLocation);
        QFETCH(bool, shown);

        // Copied before the handler is set, so the handler captures a value that later changes to
        // the fixture cannot affect.
        const QByteArray profileRow = f->profileRow;
        LoopbackHttpServer &server = f->server;
        // Requests outside /storage/ that are not hops get the profile JSON. The photo request and
        // each hop redirect until the chain's length is reached; then the row's status and body
        // are returned.
        server.setHandler([&](const RecordedRequest &r) {
            const QString path = r.url.path();
            const int hop = path.startsWith(QLatin1String("/hop/")) ? path.mid(5).toInt() : 0;
            if (!path.startsWith(QLatin1String("/storage/")) && hop == 0)
                return json(200, profileRow);
            if (hop < redirects) {
                // On the last hop, a non-empty finalLocation replaces the next loopback hop as the
                // redirect target.
                const QByteArray next = hop + 1 == redirects && !finalLocation.isEmpty()
                    ? finalLocation
                    : server.baseUrl().resolved(QUrl(QStringLiteral("/hop/%1").arg(hop + 1))).toEncoded();
                return CannedResponse{302, {}, {{"Location", next}}};
            }
            CannedResponse answer{status, body, {{"Content-Type", "image/jpeg"}}};
            // Controls whether the final response announces its length, covering both the
            // announced and the unannounced case.
            answer.unannouncedLength = !announceLength;
            return answer;
        });
        auto vm = makeViewModel();
        // Loaded without an email; the display name must load whatever happens to the photo.
        QCoro::waitFor(f->profile.load(QUuid::fromString(kUserId), std::nullopt));

        QCOMPARE(vm->displayName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(vm->hasAvatar(), shown);
        QCOMPARE(vm->avatarSource().isEmpty(), !shown);
        // The photo's address and each redirect followed on the loopback, each asked for (Qt
        // sends a request again when the server closes the connection early).
        QSet<QString> photoPaths;
        for (const RecordedRequest &r : server.requests)
            if (!r.url.path().startsWith(QLatin1String("/rest/")))
                photoPaths.insert(r.url.path());
        // One photo path plus each followed hop: "five redirects" gives 1 + 5 = 6. For the file
        // redirect, 1 + 1 − 1 = 1, since its last hop is not on the loopback. Six redirects stop
        // at the limit.
        QCOMPARE(photoPaths.size(), 1 + qMin(redirects, images::ImageDownloader::kMaxRedirects)
                                        - (finalLocation.isEmpty() ? 0 : 1));
        QSize size;
        const QImage served = avatars.requestImage(QStringLiteral("1"), &size, QSize(192, 192));
        // Without a photo, the provider serves a null image.
        QCOMPARE(served.isNull(), !shown); // no picture: the avatar shows the initial
        if (shown) {
            // Read at the size it is drawn, not at the camera's.
            const QImage kept = photo->get();
            QCOMPARE(qMax(kept.width(), kept.height()), account::ProfileStore::kMaxPhotoSide);
            QCOMPARE(size, QSize(192, 192));
        }
    }

    void memberDaysAreCountedAgainWhenThePageShows()
    {
        // Created at 04:59:59 UTC, which is 23:59:59 on the 6th in New York. With only six hours
        // gone, the count is 0, not 1, even though the local date changed.
        f->profileRow = R"([{"display_name":"Ada","username":null,"created_at":"2025-03-07T04:59:59Z"}])";
        QCoro::waitFor(f->profile.load(QUuid::fromString(kUserId), std::nullopt));
        auto vm = makeViewModel();
        // Created 23:59:59 on the 6th in New York; it is 06:00 on the 7th there: 0 days.
        QCOMPARE(vm->memberDays(), 0);
        QCOMPARE(vm->memberText(), QStringLiteral("Member for 0 days"));
        QCOMPARE(vm->handle(), QString());

        // 04:59:59 UTC on the 8th is 23:59:59 on the 7th in New York, exactly one day after the
        // creation time.
        f->now = QDateTime(QDate(2025, 3, 8), QTime(4, 59, 59), Qt::UTC);
        QCOMPARE(vm->memberDays(), 0); // not recounted while nobody looks
        vm->setShown(true);
        QCOMPARE(vm->memberText(), QStringLiteral("Member for 1 days"));

        // A creation date ahead of this computer's clock is a new member, not a negative one.
        f->now = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
        vm->setShown(false);
        vm->setShown(true);
        QCOMPARE(vm->memberDays(), 0);
    }

    void launchAtLoginSwitchShowsWhatTheLoginItemReports()
    {
        auto vm = makeViewModel();
        QVERIFY(!vm->launchAtLogin());
        vm->setLaunchAtLogin(true);
        QVERIFY(vm->launchAtLogin());
        vm->setLaunchAtLogin(false);
        vm->setLaunchAtLogin(true);
        // Each change that turns the switch on registers the login item and each one that turns it
        // off unregisters it: on, off, on gives 2 and 1.
        QCOMPARE(f->loginService.registrations, 2);
        QCOMPARE(f->loginService.unregistrations, 1);

        // A failed change still tells the switch, which flips back.
        f->loginService.unregisterError = Error{ErrorCode::Io, "read-only autostart folder"};
        QSignalSpy told(vm.get(), &ProfileViewModel::launchAtLoginChanged);
        QTest::ignoreMessage(QtWarningMsg, "Halvo: login item unregister failed: read-only autostart folder");
        vm->setLaunchAtLogin(false);
        QCOMPARE(told.size(), 1);
        QVERIFY(vm->launchAtLogin());
    }

    void signOutClearsTheSignedInUser()
    {
        f->signIn();
        QVERIFY(f->auth.userId());
        auto vm = makeViewModel();
        vm->signOut();
        // Sign-out completes asynchronously, hence the retry, and it makes exactly one logout
        // request to the server.
        QTRY_VERIFY(!f->auth.userId());
        QCOMPARE(f->server.requestsTo(QStringLiteral("/auth/v1/logout")).size(), 1);
    }

    void infoPageRowsAndVersion()
    {
        int opened = 0;
        // The version line joins the short version and the build number as "Halvo 1.2 (34)". The
        // callback counts each time the extension store page is opened.
        InfoViewModel info(account::InfoDictionary(QJsonObject{{"CFBundleShortVersionString", "1.2"},
                                                               {"CFBundleVersion", "34"}}),
                           [&opened] { ++opened; });
        QCOMPARE(info.versionLine(), QStringLiteral("Halvo 1.2 (34)"));
        const QVariantList rows = info.rows();
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.first().toMap().value("title").toString(), QStringLiteral("Synced with your iPhone"));
        QCOMPARE(rows.last().toMap().value("icon").toString(), QStringLiteral("checklist"));
        info.openExtensionStorePage();
        QCOMPARE(opened, 1);
    }
};

QTEST_GUILESS_MAIN(ProfileViewModelTest)
#include "profile_view_model_test.moc"
