// The small wire codecs of the stand-in: JWTs, Phoenix frames, request heads and query
// strings, redirect targets, and storage paths.

#include "caller.h"
#include "http_connection.h"
#include "jwt.h"
#include "oauth_flow.h"
#include "phoenix_codec.h"
#include "redirect_policy.h"
#include "storage_service.h"

#include <QJsonArray>
#include <QTest>

using namespace halvo::localbackend;

// Qt Test runs each private slot as a test; a slot with a _data twin runs once for each row the
// twin adds and reads that row with QFETCH.
class ProtocolCodecsTest : public QObject {
    Q_OBJECT
private slots:
    void jwtRoundTripsAndRejectsTampering()
    {
        const QByteArray secret = "0123456789abcdef0123456789abcdef";
        // The claims carry exp = 1000, so verifying at 999 succeeds and at exactly 1000 reports
        // Expired: a token is valid only while now is below exp.
        const QByteArray token = jwt::sign({{"sub", "u1"}, {"exp", 1000}}, secret);
        jwt::Verified ok = jwt::verify(token, secret, 999);
        QCOMPARE(ok.problem, jwt::Problem::None);
        QCOMPARE(ok.claims.value("sub").toString(), QStringLiteral("u1"));
        QCOMPARE(jwt::verify(token, secret, 1000).problem, jwt::Problem::Expired);
        // Signing with one secret and verifying with another gives BadSignature, not Malformed.
        QCOMPARE(jwt::verify(token, secret + "x", 0).problem, jwt::Problem::BadSignature);

        QList<QByteArray> parts = token.split('.');
        const QByteArray otherClaims = QByteArray(R"({"sub":"admin","exp":1000})")
                                           .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // Other claims placed between the original header and signature fail the signature check.
        QCOMPARE(jwt::verify(parts[0] + '.' + otherClaims + '.' + parts[2], secret, 0).problem, jwt::Problem::BadSignature);
        const QByteArray noneHeader = QByteArray(R"({"alg":"none"})")
                                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // An alg none header with an empty signature is refused as Malformed rather than
        // BadSignature, as are a two-part token and one whose parts do not decode.
        QCOMPARE(jwt::verify(noneHeader + '.' + parts[1] + '.', secret, 0).problem, jwt::Problem::Malformed);
        QCOMPARE(jwt::verify("a.b", secret, 0).problem, jwt::Problem::Malformed);
        QCOMPARE(jwt::verify("!!.??.**", secret, 0).problem, jwt::Problem::Malformed);
    }

    // The same kinds of bad token, seen through CallerResolver: only the wrong part count gets its
    // own message, while alg none, undecodable parts and forged claims all give the
    // invalid-signature message.
    void refusedTokensSayWhatIsWrong_data()
    {
        const QByteArray secret = "0123456789abcdef0123456789abcdef";
        const QByteArray token = jwt::sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 5000}}, secret);
        const QList<QByteArray> parts = token.split('.');
        const auto encoded = [](const QByteArray &json) {
            return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("message");
        QTest::newRow("two parts") << QByteArray("a.b") << "Expected 3 parts in JWT; got 2";
        QTest::newRow("alg none") << encoded(R"({"alg":"none","typ":"JWT"})") + '.' + parts[1] + '.'
                                  << "JWSError JWSInvalidSignature";
        QTest::newRow("three undecodable parts") << QByteArray("!!.??.**") << "JWSError JWSInvalidSignature";
        QTest::newRow("forged claims") << parts[0] + '.' + encoded(R"({"sub":"admin","role":"service_role"})") + '.'
                                              + parts[2]
                                       << "JWSError JWSInvalidSignature";
    }

    void refusedTokensSayWhatIsWrong()
    {
        QFETCH(QByteArray, token);
        QFETCH(QString, message);
        const ServiceKeys keys{"0123456789abcdef0123456789abcdef", "anon-key", "service-key"};
        CallerRefusal refusal;
        // now = 1000 is below the rows' exp of 5000, so expiry never explains a refusal, and every
        // row shares one refusal code.
        QVERIFY(!CallerResolver(keys).resolve(token, 1000, &refusal));
        QCOMPARE(refusal.code, QStringLiteral("PGRST301"));
        QCOMPARE(refusal.message, message);
    }

    void phoenixFramesInBothVersions()
    {
        // V2 frames are a JSON array of join ref, ref, topic, event and payload, in that order; V1
        // frames are a JSON object.
        const PhoenixMessage m{QJsonValue("3"), QJsonValue("4"), "realtime:x", "phx_join", {{"a", 1}}};
        const QString v2 = encodePhoenix(m, PhoenixVersion::V2);
        QCOMPARE(v2, QStringLiteral(R"(["3","4","realtime:x","phx_join",{"a":1}])"));
        const QString v1 = encodePhoenix(m, PhoenixVersion::V1);
        QVERIFY(v1.startsWith(QLatin1Char('{')));
        // Both encodings decode back to the same join ref, ref, topic and payload.
        for (auto [frame, version] : {std::pair{v1, PhoenixVersion::V1}, std::pair{v2, PhoenixVersion::V2}}) {
            auto back = decodePhoenix(frame, version);
            QVERIFY(back.has_value());
            QCOMPARE(back->joinRef, m.joinRef);
            QCOMPARE(back->ref, m.ref);
            QCOMPARE(back->topic, m.topic);
            QCOMPARE(back->payload, m.payload);
        }
        // A V1 frame that carries no join ref decodes with a null joinRef.
        auto pushed = decodePhoenix(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"7"})", PhoenixVersion::V1);
        QVERIFY(pushed && pushed->joinRef.isNull());
        // Each version refuses the other's frames. A V2 array needs all five elements, and a
        // numeric join ref is refused.
        QVERIFY(!decodePhoenix(v2, PhoenixVersion::V1));
        QVERIFY(!decodePhoenix(v1, PhoenixVersion::V2));
        QVERIFY(!decodePhoenix(R"([null,null,"t","e"])", PhoenixVersion::V2));
        QVERIFY(!decodePhoenix(R"([1,null,"t","e",{}])", PhoenixVersion::V2));
        QVERIFY(!decodePhoenix("not json", PhoenixVersion::V2));
        // An empty version string means V1; an unknown version gives no value.
        QCOMPARE(phoenixVersion(""), PhoenixVersion::V1);
        QVERIFY(!phoenixVersion("3.0.0"));
    }

    void parsesRequestHeadsAndQueries()
    {
        // The path and query values are percent-decoded, with + in a query value read as a space
        // and %2B as a literal +. Header names match regardless of case, and a repeated header is
        // joined with ", " in arrival order.
        auto r = parseRequestHead("GET /rest/v1/block%5Fsessions?select=id%2Cuser_id&name=a+b&x=%2B HTTP/1.1\r\n"
                                  "Host: 127.0.0.1\r\nApikey: k\r\nX-A: 1\r\nx-a: 2");
        QVERIFY(r.has_value());
        QCOMPARE(r->path, QStringLiteral("/rest/v1/block_sessions"));
        QCOMPARE(r->queryValue("select"), QStringLiteral("id,user_id"));
        QCOMPARE(r->queryValue("name"), QStringLiteral("a b"));
        QCOMPARE(r->queryValue("x"), QStringLiteral("+"));
        QCOMPARE(r->header("apikey"), QByteArray("k"));
        QCOMPARE(r->header("x-a"), QByteArray("1, 2"));
        // An absolute URL as the target, a line with no method and target, and a header line
        // without a colon all fail the parse.
        QVERIFY(!parseRequestHead("GET http://elsewhere/ HTTP/1.1"));
        QVERIFY(!parseRequestHead("GARBAGE"));
        QVERIFY(!parseRequestHead("GET / HTTP/1.1\r\nno colon here"));
    }

    // Only the app's login-callback, with or without a query, and plain http to a loopback host on
    // any port are allowed. Refused are https even on loopback, other app paths, hosts that merely
    // begin with a loopback address, user-info prefixes, other schemes, relative paths and the
    // empty string.
    void redirectAllowList_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("app callback") << "halvo://login-callback" << true;
        QTest::newRow("app callback with query") << "halvo://login-callback?x=1" << true;
        QTest::newRow("loopback any port") << "http://127.0.0.1:53682/callback" << true;
        QTest::newRow("localhost") << "http://localhost/cb" << true;
        QTest::newRow("ipv6 loopback") << "http://[::1]:8080/" << true;
        QTest::newRow("other app host") << "halvo://settings" << false;
        QTest::newRow("https elsewhere") << "https://example.com/" << false;
        QTest::newRow("lookalike host") << "http://127.0.0.1.example.com/" << false;
        QTest::newRow("user info trick") << "http://127.0.0.1@example.com/" << false;
        QTest::newRow("https loopback") << "https://127.0.0.1/" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("relative") << "/auth/v1/user" << false;
        QTest::newRow("empty") << "" << false;
    }
    void redirectAllowList()
    {
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        QCOMPARE(RedirectPolicy().allows(target), allowed);
    }

    void redirectsCarryCodesAndErrors()
    {
        // Parameters are appended to the query with ? or & and percent-encoded, space as %20. With
        // the last argument true, they are also written into the fragment, which replaces the
        // target's own #frag and ends with an empty sb.
        QCOMPARE(redirectWith("halvo://login-callback", {{"code", "c1"}}, false), QByteArray("halvo://login-callback?code=c1"));
        QCOMPARE(redirectWith("http://localhost/cb?a=1#frag", {{"error", "access denied"}}, true),
                 QByteArray("http://localhost/cb?a=1&error=access%20denied#error=access%20denied&sb="));
        const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
        // RFC 7636 appendix B.
        QVERIFY(verifierMatches(verifier, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "s256"));
        // The method name is compared without regard to case, and a verifier with one extra
        // character fails.
        QVERIFY(verifierMatches(verifier, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "S256"));
        QVERIFY(!verifierMatches(verifier + "x", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "s256"));
        // With plain, the challenge is the verifier itself.
        QVERIFY(verifierMatches(verifier, verifier, "plain"));
    }

    // A path gives a value only if it is relative, uses forward slashes and has no empty, "." or
    // ".." segment; any other path gives no value.
    void storagePathsStayInTheirBucket_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("photo") << "6f1c2a3b.jpg" << true;
        QTest::newRow("folder") << "a/b.png" << true;
        QTest::newRow("parent") << "../pgdata/PG_VERSION" << false;
        QTest::newRow("inner parent") << "a/../../x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "..\\x" << false;
        QTest::newRow("empty segment") << "a//b" << false;
        QTest::newRow("dot") << "./a" << false;
    }
    void storagePathsStayInTheirBucket()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(safeObjectPath(path).has_value(), safe);
    }
};

QTEST_APPLESS_MAIN(ProtocolCodecsTest)
#include "protocol_codecs_test.moc"
