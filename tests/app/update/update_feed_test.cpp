// The feed's pieces without a network: version order, the feed format, signatures and which
// release is offered.
#include "app/update/appcast.h"
#include "app/update/ed25519.h"
#include "app/update/update_offer.h"

#include <QTest>

using namespace halvo::update;

namespace {

// Builds one feed entry with every field set, so that round trips and parse checks cover all of
// them. The notes hold '<' and '&', so the writer has to escape them. The package URL carries the
// display version, build and architecture, so every entry is distinct. The signature is 64 bytes,
// the size the malformed-feed rows expect the parser to require.
AppcastItem release(const QString &display, const QString &build, const QString &architecture = QStringLiteral("amd64"))
{
    AppcastItem item;
    item.version = {display, build};
    item.architecture = architecture;
    item.title = QStringLiteral("Halvo ") + display;
    item.releaseNotes = QStringLiteral("Fixes <things> & more.");
    item.packageUrl = QUrl(QStringLiteral("https://example.org/halvo_%1-%2_%3.deb").arg(display, build, architecture));
    item.length = 1234;
    item.signature = QByteArray(64, '\x5a');
    return item;
}

} // namespace

class UpdateFeedTest : public QObject {
    Q_OBJECT
private slots:
    // Each row is a pair whose first version must sort strictly before its second. Runs of digits
    // compare as numbers, '~' sorts before everything including the end of the string, and letters
    // sort before other characters. Both numbers in the last row are beyond the 64-bit unsigned
    // range, so they still have to compare correctly at that size.
    void versionsOrderLikeDpkg_data()
    {
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("newer");
        QTest::newRow("numeric, not textual") << QStringLiteral("1.9.0") << QStringLiteral("1.10.0");
        QTest::newRow("longer with the same start") << QStringLiteral("2.0") << QStringLiteral("2.0.1");
        QTest::newRow("leading zeros do not count") << QStringLiteral("1.01") << QStringLiteral("1.2");
        QTest::newRow("tilde before the end") << QStringLiteral("1.0~rc1") << QStringLiteral("1.0");
        QTest::newRow("tilde before tilde-less") << QStringLiteral("1.0~rc1") << QStringLiteral("1.0~rc2");
        QTest::newRow("letters before other characters") << QStringLiteral("1.0a") << QStringLiteral("1.0+");
        QTest::newRow("end before a letter") << QStringLiteral("1.0") << QStringLiteral("1.0a");
        QTest::newRow("huge numbers") << QStringLiteral("1.99999999999999999998") << QStringLiteral("1.99999999999999999999");
    }
    // Checks each order from both sides and checks equality with itself. The fixed "1.0" against
    // "1.00" pair must be equal because "0" and "00" are the same number.
    void versionsOrderLikeDpkg()
    {
        QFETCH(QString, older);
        QFETCH(QString, newer);
        QVERIFY(compareVersionText(older, newer) < 0);
        QVERIFY(compareVersionText(newer, older) > 0);
        QVERIFY(compareVersionText(newer, newer) == 0);
        QVERIFY(compareVersionText(QStringLiteral("1.0"), QStringLiteral("1.00")) == 0);
    }

    // A release is {display, build}, and the display version decides first: 1.0.1 build 1 beats
    // 1.0.0 build 99. The build only decides when the display versions match, and then
    // numerically: build 10 beats build 9, where a text comparison would not.
    void displayVersionDecidesBeforeBuild()
    {
        QVERIFY(compareReleases({"1.0.1", "1"}, {"1.0.0", "99"}) > 0);
        QVERIFY(compareReleases({"1.0.0", "10"}, {"1.0.0", "9"}) > 0);
        QVERIFY(compareReleases({"1.0.0", "3"}, {"1.0.0", "3"}) == 0);
    }

    // Writing then parsing must give back equal items in the same order, including the non-default
    // arm64 architecture.
    void feedSurvivesWritingAndReading()
    {
        const std::vector<AppcastItem> items{release("1.2.0", "4"), release("1.1.0", "3", "arm64")};
        auto read = parseAppcast(writeAppcast(QStringLiteral("Halvo"), items));
        // The parser's error detail is printed only when parsing failed.
        QVERIFY2(read.has_value(), read ? "" : read.error().detail.c_str());
        QCOMPARE(read->size(), 2u);
        QVERIFY(read->at(0) == items[0]);
        QVERIFY(read->at(1) == items[1]);
        // A channel with no items is a valid, empty feed, not an error.
        QVERIFY(parseAppcast("<rss version=\"2.0\"><channel><title>x</title></channel></rss>").has_value());
    }

    // Every derived row changes the valid document by one text replacement, so a rejection points
    // at that one change. QByteArray::replace changes every occurrence. The Q_ASSERT stops a row
    // from quietly testing the unchanged good document when the searched text is missing.
    void malformedFeedsFail_data()
    {
        QTest::addColumn<QByteArray>("document");
        const QByteArray good = writeAppcast(QStringLiteral("Halvo"), {release("1.2.0", "4")});
        const auto replaced = [&good](const char *from, const char *to) {
            QByteArray copy = good;
            Q_ASSERT(copy.contains(from));
            return copy.replace(from, to);
        };
        QTest::newRow("not XML") << QByteArray("{\"version\": \"9.9\"}");
        QTest::newRow("cut short") << good.left(good.size() - 20);
        QTest::newRow("not RSS") << QByteArray("<feed><channel/></feed>");
        QTest::newRow("no channel") << QByteArray("<rss version=\"2.0\"></rss>");
        // The document type is well-formed XML but declares entities, and it must still be
        // refused.
        QTest::newRow("document type with entities")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaa\">]><rss><channel/></rss>");
        QTest::newRow("version not starting with a digit") << replaced(">1.2.0<", ">v1.2.0<");
        QTest::newRow("version with a hyphen") << replaced(">1.2.0<", ">1.2-0<");
        QTest::newRow("no build") << replaced(">4<", "><");
        QTest::newRow("architecture that is a path") << replaced(">amd64<", ">../../x<");
        QTest::newRow("package over file:") << replaced("https://example.org", "file:///tmp");
        QTest::newRow("length not a number") << replaced("length=\"1234\"", "length=\"12x\"");
        QTest::newRow("zero length") << replaced("length=\"1234\"", "length=\"0\"");
        // Four base64 characters decode to three bytes, so the signature becomes 67 bytes instead
        // of 64.
        QTest::newRow("signature not base64 of 64 bytes") << replaced("halvo:signature=\"", "halvo:signature=\"AAAA");
        QTest::newRow("no signature") << replaced("halvo:signature=", "halvo:other=");
    }
    // A failure alone is not enough: each malformed document must be reported with the Protocol
    // error code.
    void malformedFeedsFail()
    {
        QFETCH(QByteArray, document);
        const auto read = parseAppcast(document);
        QVERIFY(!read.has_value());
        QCOMPARE(read.error().code, halvo::ErrorCode::Protocol);
    }

    // A signature must verify only for the exact bytes and the matching key. Changing one byte,
    // using a fresh key, or cutting the signature to 63 bytes must each fail.
    void signaturesBindKeyAndBytes()
    {
        const Ed25519SecretKey key = Ed25519SecretKey::generate();
        const QByteArray message("feed bytes");
        const QByteArray signature = key.sign(message);
        QVERIFY(key.publicKey().verify(message, signature));
        QVERIFY(!key.publicKey().verify("feed bytez", signature));
        QVERIFY(!Ed25519SecretKey::generate().publicKey().verify(message, signature));
        QVERIFY(!key.publicKey().verify(message, signature.left(63)));

        // Both keys survive a base64 round trip. A re-imported secret key must make signatures
        // that the original public key accepts.
        auto again = Ed25519PublicKey::fromBase64(key.publicKey().toBase64());
        QVERIFY(again.has_value());
        QVERIFY(again->verify(message, signature));
        auto secretAgain = Ed25519SecretKey::fromBase64(key.toBase64());
        QVERIFY(secretAgain.has_value());
        QVERIFY(key.publicKey().verify(message, secretAgain->sign(message)));
        // Well-formed base64 that is too short for a key is refused, as is text that is not
        // base64.
        QVERIFY(!Ed25519PublicKey::fromBase64(QStringLiteral("c2hvcnQ=")).has_value());
        QVERIFY(!Ed25519PublicKey::fromBase64(QStringLiteral("not base64 at all!")).has_value());
    }

    // The test body treats the installed release as 1.0.0 build 5 on amd64. A release is offered
    // only when it is newer and either matches that architecture or is marked "all". The same
    // release, older ones and an empty feed give no offer.
    void offersOnlyNewerReleasesForThisMachine_data()
    {
        QTest::addColumn<QStringList>("feed"); // "version/build/arch" each
        QTest::addColumn<QString>("offered");  // "version/build", empty for none
        QTest::newRow("newer") << QStringList{"1.0.0/5/amd64", "1.1.0/6/amd64"} << QStringLiteral("1.1.0/6");
        QTest::newRow("newest wins whatever the order") << QStringList{"1.3.0/8/amd64", "1.2.0/9/amd64"} << QStringLiteral("1.3.0/8");
        QTest::newRow("newer build of the same version") << QStringList{"1.0.0/6/amd64"} << QStringLiteral("1.0.0/6");
        QTest::newRow("same") << QStringList{"1.0.0/5/amd64"} << QStringLiteral("");
        QTest::newRow("older") << QStringList{"0.9.0/9/amd64", "1.0.0/4/amd64"} << QStringLiteral("");
        QTest::newRow("newer only for another machine") << QStringList{"2.0.0/1/arm64"} << QStringLiteral("");
        QTest::newRow("architecture-independent") << QStringList{"2.0.0/1/all"} << QStringLiteral("2.0.0/1");
        QTest::newRow("empty feed") << QStringList{} << QStringLiteral("");
    }
    void offersOnlyNewerReleasesForThisMachine()
    {
        QFETCH(QStringList, feed);
        QFETCH(QString, offered);
        std::vector<AppcastItem> items;
        for (const QString &entry : feed) {
            const QStringList parts = entry.split(QLatin1Char('/'));
            items.push_back(release(parts[0], parts[1], parts[2]));
        }
        const auto offer = newestOffer(items, {"1.0.0", "5"}, QStringLiteral("amd64"));
        // With no offer this gives a null QString, which compares equal to the empty expected
        // string.
        QCOMPARE(offer ? offer->version.display + QLatin1Char('/') + offer->version.build : QString(), offered);
    }
};

// No GUI application is needed, because only data and signature code runs.
QTEST_GUILESS_MAIN(UpdateFeedTest)
#include "update_feed_test.moc"
