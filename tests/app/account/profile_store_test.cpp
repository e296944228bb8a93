/*
 * Tests ProfileStore against a loopback HTTP server whose handler answers every request and
 * records it, so each test can check both the requests made and the values the store exposes
 * afterwards. A load asks public storage for the user's photo and the REST API for one profile
 * row. The handler picks its answer by path and, where two users take part, by whether the URL
 * holds that user's id in lower or upper case. The cases cover the shortcut taken while a photo is
 * held, clearing on a user switch, dropping late answers for a previous user, and the fallback
 * names.
 */
#include "app/account/profile_store.h"
#include "app/account/backend/fake_browser_launcher.h"
#include "app/account/backend/fake_session_store.h"

#include "fake_gotrue.h"
#include "loopback_http_server.h"

#include <QBuffer>
#include <QTest>
#include <QUrlQuery>

using namespace halvo;
using namespace halvo::account;
using namespace halvo::backend;
using namespace halvo::testing;

namespace {

// Encodes a 4x4 red image as JPEG in memory, giving the store real bytes to decode.
QByteArray jpegBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// store is declared after client and so is built after it, using the client it reads through. The
// session store and browser launcher are fakes.
struct Harness {
    explicit Harness(LoopbackHttpServer &server)
        : client(BackendOptions{server.baseUrl(), QStringLiteral("anon"), {}, {}}, std::make_unique<FakeSessionStore>(),
                 std::make_unique<FakeBrowserLauncher>()),
          store(client)
    {
    }
    BackendClient client;
    ProfileStore store;
};

// Parsed from the id text that the other tests match against URLs in both lower and upper case.
const QUuid kUser = QUuid::fromString(kUserId);

} // namespace

class ProfileStoreTest : public QObject {
    Q_OBJECT

private slots:
    void loadsPhotoAndRowThenShortcutsWhileThePhotoIsThere()
    {
        QByteArray photo = jpegBytes();
        LoopbackHttpServer server([&](const RecordedRequest &r) {
            if (r.url.path().startsWith("/storage/"))
                return CannedResponse{200, photo, {}};
            return json(200, R"([{"display_name":"élodie","username":"ada","created_at":"2024-05-01T10:00:00Z"}])");
        });
        Harness h(server);
        QCoro::waitFor(h.store.load(kUser, QStringLiteral("e@x.org")));
        // The first load makes two requests: the photo from public storage with no authorization
        // header, named after the lower-case id, and the profile row filtered by eq. on the
        // upper-case id with limit 1.
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(server.requests[0].url.path(), "/storage/v1/object/public/profile-photos/" + kUserId.toLower() + ".jpg");
        QVERIFY(!server.requests[0].headers.contains("authorization"));
        const QUrlQuery query(server.requests[1].url);
        QCOMPARE(query.queryItemValue("user_id", QUrl::FullyDecoded), "eq." + kUserId.toUpper());
        QCOMPARE(query.queryItemValue("limit"), QStringLiteral("1"));
        QVERIFY(h.store.avatarImage().has_value());
        QCOMPARE(h.store.displayName(), QStringLiteral("élodie"));
        // The initial is the first letter of the display name in upper case: "élodie" gives "É".
        QCOMPARE(h.store.initial(), QStringLiteral("É"));
        QCOMPARE(h.store.handle(), QStringLiteral("@ada"));
        QCOMPARE(*h.store.memberSince(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));

        // With a photo already held, loading the same user again makes no requests at all.
        QCoro::waitFor(h.store.load(kUser, QStringLiteral("e@x.org")));
        QCOMPARE(server.requests.size(), 2); // nothing requested
    }

    // Another user never sees the previous account, not even while their own profile loads.
    void anotherUserStartsFromAnEmptyProfile()
    {
        const QUuid other = QUuid::createUuid();
        LoopbackHttpServer server([&](const RecordedRequest &r) {
            const bool forOther = r.url.toString().contains(other.toString(QUuid::WithoutBraces).toLower())
                || r.url.toString().contains(other.toString(QUuid::WithoutBraces).toUpper());
            if (r.url.path().startsWith("/storage/"))
                return forOther ? json(404, R"({"error":"not_found"})") : CannedResponse{200, jpegBytes(), {}};
            return forOther ? json(200, "[]")
                            : json(200, R"([{"display_name":"Ada","username":"ada","created_at":"2024-05-01T10:00:00Z"}])");
        });
        Harness h(server);
        QCoro::waitFor(h.store.load(kUser, std::nullopt));
        QVERIFY(h.store.avatarImage() && h.store.memberSince());

        // The load is started but not awaited. The previous user's values must already be gone
        // before any answer arrives.
        auto loading = h.store.load(other, QStringLiteral("bo@x.org"));
        QCOMPARE(h.store.displayName(), QString());
        QCOMPARE(h.store.handle(), QString());
        QVERIFY(!h.store.avatarImage());
        QVERIFY(!h.store.memberSince());
        QCoro::waitFor(std::move(loading));
        QCOMPARE(h.store.displayName(), QStringLiteral("bo@x.org"));
        QCOMPARE(h.store.handle(), QString());
        QVERIFY(!h.store.avatarImage());

        // The same user again without a photo that decodes keeps what it has.
        QCoro::waitFor(h.store.load(other, QStringLiteral("bo@x.org")));
        // The second load for this user got no photo that decodes, so the name it already had
        // stays as it was.
        QCOMPARE(h.store.displayName(), QStringLiteral("bo@x.org"));
    }

    // The answers for a user switched away from arrive last; they must not land.
    void answersForThePreviousUserAreDropped()
    {
        const QUuid other = QUuid::createUuid();
        LoopbackHttpServer server([&](const RecordedRequest &r) {
            const bool forFirst = r.url.toString().contains(kUserId.toLower())
                || r.url.toString().contains(kUserId.toUpper());
            CannedResponse answer = r.url.path().startsWith("/storage/")
                ? (forFirst ? CannedResponse{200, jpegBytes(), {}} : json(404, "{}"))
                : json(200, forFirst ? R"([{"display_name":"Ada","username":"ada"}])"
                                     : R"([{"display_name":"Bo","username":"bo"}])");
            // The first user's answers are held back 300 ms, so they arrive after the second
            // user's.
            if (forFirst)
                answer.delay = std::chrono::milliseconds(300);
            return answer;
        });
        Harness h(server);
        // Both loads run at once and the second finishes first. The first one's late answers must
        // be dropped, so Bo's values stay.
        auto first = h.store.load(kUser, std::nullopt);
        auto second = h.store.load(other, std::nullopt);
        QCoro::waitFor(std::move(second));
        QCoro::waitFor(std::move(first));
        QCOMPARE(h.store.displayName(), QStringLiteral("Bo"));
        QCOMPARE(h.store.handle(), QStringLiteral("@bo"));
        QVERIFY(!h.store.avatarImage());
    }

    void withoutPhotoBothRequestsRepeatAndFallbacksApply()
    {
        bool withRow = true;
        LoopbackHttpServer server([&](const RecordedRequest &r) {
            if (r.url.path().startsWith("/storage/"))
                return json(404, R"({"error":"not_found"})");
            return withRow ? json(200, R"([{"display_name":null,"username":null,"created_at":"2024-05-01T10:00:00.123456+00:00"}])")
                           : json(200, "[]");
        });
        Harness h(server);
        QCoro::waitFor(h.store.load(kUser, QStringLiteral("e@x.org")));
        QCOMPARE(h.store.displayName(), QStringLiteral("e@x.org"));
        QCOMPARE(h.store.handle(), QString());
        QVERIFY(!h.store.memberSince()); // fractional seconds do not parse
        QVERIFY(!h.store.memberDays());
        QVERIFY(!h.store.avatarImage());

        withRow = false;
        QCoro::waitFor(h.store.load(kUser, std::nullopt));
        // Without a photo the shortcut never applies, so the second load repeats both requests (2
        // + 2 = 4). With no row and no email, the name is "You".
        QCOMPARE(server.requests.size(), 4);
        QCOMPARE(h.store.displayName(), QStringLiteral("You"));
    }
};

QTEST_GUILESS_MAIN(ProfileStoreTest)
#include "profile_store_test.moc"
