/*
 * Exercises StateServer over real loopback TCP. Each test starts a server on port 0 or a chosen
 * port, waits for its queued listening signal to learn the port, and then talks to it with
 * blocking Qt sockets or a plain POSIX socket. Answers are compared byte for byte with a fixed
 * header plus a compact JSON body built from the last update() call, whatever the request was.
 * Other tests cover lastContact, idle timeouts, closing the oldest silent connection when all
 * slots are full, a thousand simultaneous clients, bind retries, and the JSON escaping done by
 * jsonStringArray and stateBody.
 */
#include "app/filtercontrol/state_answer.h"
#include "app/filtercontrol/state_server.h"

#include <QRandomGenerator>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using halvo::filtercontrol::StateServer;

namespace {

// Header lines every answer starts with; Content-Length and "Connection: close" differ per body,
// so each test appends them along with the body.
const QByteArray kHeader = "HTTP/1.1 200 OK\r\n"
                           "Content-Type: application/json\r\n"
                           "Access-Control-Allow-Origin: *\r\n"
                           "Cache-Control: no-store\r\n";

// Sends the request (if any), then reads until the server closes.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "connect failed";
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    // Each wait lasts at most 5 s, so a server that never closes only delays the call; the last
    // readAll collects bytes that arrived together with the close. "connect failed" matches no
    // expected answer.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer;
}

// Counts the server's bind results on the test's thread (they are emitted on the server's).
struct BindResults {
    explicit BindResults(StateServer &server)
    {
        // context lives on the test's thread, so the queued lambdas run there during processEvents
        // and are disconnected once BindResults is destroyed.
        QObject::connect(&server, &StateServer::listening, &context,
                         [this](quint16 p) { ports.append(p); }, Qt::QueuedConnection);
        QObject::connect(&server, &StateServer::bindFailed, &context, [this] { ++failures; },
                         Qt::QueuedConnection);
    }
    bool waitForCount(int count, int milliseconds = 5000)
    {
        QDeadlineTimer deadline(milliseconds);
        // Waiting for events with a 20 ms cap delivers the queued signals while the deadline is
        // still checked; e.g. waitForCount(3, 300) returns false after about 300 ms if only two
        // results came.
        while (ports.size() + failures < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return ports.size() + failures >= count;
    }

    QObject context;
    QList<quint16> ports;
    int failures = 0;
};

// Returns 0 if nothing arrives within 5 s or the bind failed, which callers catch with
// QVERIFY(port). The results object lives only for this call, so later signals go uncounted.
quint16 startServer(StateServer &server)
{
    BindResults results(server);
    server.start();
    if (!results.waitForCount(1) || results.ports.isEmpty())
        return 0;
    return results.ports.first();
}

StateServer::Options testOptions()
{
    StateServer::Options options;
    // Port 0 lets the system pick a free port, which the server reports through listening.
    options.port = 0;
    return options;
}

} // namespace

class StateServerTest : public QObject {
    Q_OBJECT
private slots:
    void answersExactBytesBeforeAndAfterUpdate();
    void answersAnyMethodAndInput_data();
    void answersAnyMethodAndInput();
    void silentClientDelaysNobodyAndIsAnsweredOnItsFirstByte();
    void dropsIdleConnections();
    void answersAClientThatOnlyEndsItsSide();
    void underPressureTheOldestIdleConnectionMakesRoom();
    void answersThousandConcurrentClients();
    void retriesFailedBindAndBindsOnlyOnce();
    void escapesDomainsAsCompactJson_data();
    void escapesDomainsAsCompactJson();
};

void StateServerTest::answersExactBytesBeforeAndAfterUpdate()
{
    StateServer server(testOptions());
    const quint16 port = startServer(server);
    QVERIFY(port);
    // No request has been answered yet, so lastContact is still empty.
    QVERIFY(!server.lastContact());

    const QByteArray empty = "{\"active\":false,\"domains\":[]}";
    // The literal's length is checked so that "Content-Length: 29" in the expected answer really
    // matches the body.
    QCOMPARE(empty.size(), 29);
    QCOMPARE(exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
             kHeader + "Content-Length: 29\r\nConnection: close\r\n\r\n" + empty);
    const auto firstContact = server.lastContact();
    QVERIFY(firstContact);

    server.update(true, {QStringLiteral("a.b"), QStringLiteral("c.d")});
    const QByteArray two = "{\"active\":true,\"domains\":[\"a.b\",\"c.d\"]}";
    QCOMPARE(two.size(), 39);
    QTest::qWait(5); // so the second contact gets a later time stamp
    QCOMPARE(exchange(port, "GET /state HTTP/1.1\r\n\r\n"),
             kHeader + "Content-Length: 39\r\nConnection: close\r\n\r\n" + two);
    // lastContact advances with every answered request.
    QVERIFY(*server.lastContact() > *firstContact);
}

void StateServerTest::answersAnyMethodAndInput_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("options preflight")
        << QByteArray("OPTIONS /anything HTTP/1.1\r\nOrigin: http://127.0.0.1:8000\r\n"
                      "Access-Control-Request-Method: GET\r\n\r\n");
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\x16\x03\x01\x02", 6);
    // 100 KiB of random bytes; even this must get the usual answer.
    QByteArray large(100 * 1024, '\0');
    for (auto &c : large)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    QTest::newRow("100 kB") << large;
}

void StateServerTest::answersAnyMethodAndInput()
{
    QFETCH(QByteArray, request);
    StateServer server(testOptions());
    const quint16 port = startServer(server);
    QVERIFY(port);
    server.update(true, {QStringLiteral("x.example")});
    const QByteArray body = "{\"active\":true,\"domains\":[\"x.example\"]}";
    // For x.example the body is 39 bytes, so the expected header reads "Content-Length: 39".
    QCOMPARE(exchange(port, request),
             kHeader + "Content-Length: " + QByteArray::number(body.size())
                 + "\r\nConnection: close\r\n\r\n" + body);
}

void StateServerTest::silentClientDelaysNobodyAndIsAnsweredOnItsFirstByte()
{
    StateServer server(testOptions());
    const quint16 port = startServer(server);
    QVERIFY(port);

    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(silent.waitForConnected(5000));

    QVERIFY(exchange(port, "GET / HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    QVERIFY(exchange(port, "GET / HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    // While the two other clients were answered, the silent one received nothing and was not
    // dropped.
    QVERIFY(!silent.waitForReadyRead(200));
    QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);

    // A single byte is enough for the server to answer; it does not wait for a full request.
    silent.write("G");
    QByteArray answer;
    while (silent.waitForReadyRead(5000))
        answer += silent.readAll();
    QVERIFY(answer.endsWith("{\"active\":false,\"domains\":[]}"));
}

void StateServerTest::dropsIdleConnections()
{
    auto options = testOptions();
    // With a 200 ms idle timeout the silent client is closed long before the 5 s polling limit.
    options.idleTimeout = std::chrono::milliseconds(200);
    StateServer server(options);
    const quint16 port = startServer(server);
    QVERIFY(port);

    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(silent.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
    // The dropped client gets no answer, and a dropped connection does not count as contact.
    QVERIFY(silent.readAll().isEmpty());
    QVERIFY(!server.lastContact());
}

// A client may end its sending side without a request (shutdown(SHUT_WR)); it still gets the
// answer. Qt's own sockets cannot do this, hence a plain one.
void StateServerTest::answersAClientThatOnlyEndsItsSide()
{
    StateServer server(testOptions());
    const quint16 port = startServer(server);
    QVERIFY(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // With a 5 s receive timeout, recv returns an error instead of blocking forever if the server
    // never answers.
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Ending only the sending side signals end of input with no bytes sent, while the reading side
    // stays open for the answer.
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    QByteArray answer;
    char buffer[4096];
    // The loop stops when recv returns 0 because the server closed, or -1 on timeout.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, n);
    ::close(fd);
    QVERIFY2(answer.endsWith("{\"active\":false,\"domains\":[]}"), answer.constData());
    // Unlike a connection dropped for idling, this one counts as contact.
    QVERIFY(server.lastContact());
}

// A local process holding every connection slot silently must not make the browser wait for
// the idle timeout: the oldest silent connection is closed to serve the new one.
void StateServerTest::underPressureTheOldestIdleConnectionMakesRoom()
{
    auto options = testOptions();
    // The one-hour idle timeout ensures that only the 100 ms pressure rule can close a hog during
    // the test.
    options.maxConnections = 8;
    options.idleTimeout = std::chrono::hours(1);
    options.idleUnderPressure = std::chrono::milliseconds(100);
    StateServer server(options);
    const quint16 port = startServer(server);
    QVERIFY(port);

    std::vector<std::unique_ptr<QTcpSocket>> hogs;
    // These eight silent connections fill every slot before the real client arrives.
    for (int i = 0; i < options.maxConnections; ++i) {
        hogs.push_back(std::make_unique<QTcpSocket>());
        hogs.back()->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(hogs.back()->waitForConnected(5000));
    }
    // The ninth client is answered within exchange's 5 s waits, so a slot must have been freed for
    // it.
    QVERIFY(exchange(port, "GET / HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    // hogs[0] connected first, so it is the oldest and the one closed; it is closed without an
    // answer.
    QTRY_COMPARE(hogs[0]->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(hogs[0]->readAll().isEmpty());
    // Only as much room as needed was made.
    QTest::qWait(50);
    // The next oldest hog is still connected after a further 50 ms.
    QCOMPARE(hogs[1]->state(), QAbstractSocket::ConnectedState);
}

void StateServerTest::answersThousandConcurrentClients()
{
    // The server runs in this process, so each client costs two descriptors here, its own socket
    // and the accepted one: 2 × 1000 + 100 spare = 2100.
    constexpr int kClients = 1000;
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2 * kClients + 100) {
        // The soft limit can be raised at most to the hard limit; if that is still too low, the
        // test is skipped.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * kClients + 100);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    if (limit.rlim_cur < 2 * kClients + 100)
        QSKIP("file descriptor limit too low for this test");

    StateServer server(testOptions());
    const quint16 port = startServer(server);
    QVERIFY(port);
    server.update(true, {QStringLiteral("a.b")});
    const QByteArray expected = "{\"active\":true,\"domains\":[\"a.b\"]}";

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QByteArray> received(kClients);
    int complete = 0;
    for (int i = 0; i < kClients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        // All connects run at once; each socket sends its request when connected, gathers its
        // bytes into its own slot of received, and counts as complete when the server closes it.
        connect(s, &QTcpSocket::connected, s, [s] { s->write("GET / HTTP/1.1\r\n\r\n"); });
        connect(s, &QTcpSocket::readyRead, s, [s, &received, i] { received[i] += s->readAll(); });
        connect(s, &QTcpSocket::disconnected, s, [&complete] { ++complete; });
        s->connectToHost(QHostAddress::LocalHost, port);
        clients.push_back(std::move(socket));
    }
    // Up to 60 s is allowed for all thousand clients to be served and closed.
    QTRY_COMPARE_WITH_TIMEOUT(complete, kClients, 60000);
    int answered = 0;
    for (const auto &answer : received)
        answered += answer.endsWith(expected) ? 1 : 0;
    QCOMPARE(answered, kClients);
}

void StateServerTest::retriesFailedBindAndBindsOnlyOnce()
{
    QTcpServer squatter;
    // squatter holds a free loopback port, so the server's first bind on that port fails.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    auto options = testOptions();
    options.port = squatter.serverPort();
    StateServer server(options);
    BindResults results(server);

    server.start();
    QVERIFY(results.waitForCount(1));
    // The failed first start reports exactly one bindFailed.
    QCOMPARE(results.failures, 1);
    squatter.close();
    // Once the port is free, a second start binds it and reports that port once.
    server.start();
    QVERIFY(results.waitForCount(2));
    QCOMPARE(results.ports, QList<quint16>{options.port});
    server.start();
    // A start while already bound emits nothing within 300 ms, leaving both counts unchanged.
    QVERIFY(!results.waitForCount(3, 300));
    QCOMPARE(results.ports.size(), 1);
    QCOMPARE(results.failures, 1);
    // Even "GET /" with no line ending gets the full answer.
    QVERIFY(exchange(options.port, "GET /").startsWith("HTTP/1.1 200 OK"));
}

void StateServerTest::escapesDomainsAsCompactJson_data()
{
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QByteArray>("array");
    QTest::newRow("empty") << QStringList{} << QByteArray("[]");
    QTest::newRow("order and duplicates kept")
        << QStringList{"b.example", "a.example", "b.example"}
        << QByteArray(R"(["b.example","a.example","b.example"])");
    // Slashes are escaped as \/ besides quote and backslash.
    QTest::newRow("slash, quote, backslash")
        << QStringList{"https://x.example/a\"b\\c"}
        << QByteArray(R"(["https:\/\/x.example\/a\"b\\c"])");
    QTest::newRow("control characters")
        << QStringList{QStringLiteral("a\nb\tc\x01")} << QByteArray(R"(["a\nb\tc\u0001"])");
    QTest::newRow("non-ASCII as UTF-8")
        << QStringList{QStringLiteral("bücher.example"), QStringLiteral("😀.example")}
        << QByteArray("[\"b\xc3\xbc" "cher.example\",\"\xf0\x9f\x98\x80.example\"]");
    // One lone surrogate empties the whole array, valid entries included.
    QTest::newRow("lone surrogate gives an empty array")
        << QStringList{QStringLiteral("ok.example"), QString(QChar(0xd800))} << QByteArray("[]");
}

void StateServerTest::escapesDomainsAsCompactJson()
{
    QFETCH(QStringList, domains);
    QFETCH(QByteArray, array);
    QCOMPARE(halvo::filtercontrol::jsonStringArray(domains), array);
    // stateBody places the same array, unchanged, after "active":false.
    QCOMPARE(halvo::filtercontrol::stateBody(false, domains),
             "{\"active\":false,\"domains\":" + array + "}");
}

QTEST_GUILESS_MAIN(StateServerTest)
#include "state_server_test.moc"
