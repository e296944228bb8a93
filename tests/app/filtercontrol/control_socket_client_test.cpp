// The filter-service client against a scripted control socket in a temporary directory.
#include "app/filtercontrol/apply_failure_message.h"
#include "app/filtercontrol/linux/configuration_json.h"
#include "app/filtercontrol/linux/control_socket_extension_activator.h"
#include "app/filtercontrol/linux/control_socket_filter_manager.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace halvo::filtercontrol;
using Kind = ActivationAnswer::Kind;

namespace {

// Answers each request line with the next scripted line (or closes when the script says so).
class ScriptedService : public QObject {
public:
    // Listens at the given path. On each connection it acts only once a whole line has arrived,
    // records that line as a JSON object and takes the next scripted answer. An empty answer, or
    // an exhausted script, closes the connection instead of replying; this is what the client sees
    // as a service that closed without answering.
    explicit ScriptedService(const QString &path)
    {
        _server.listen(path);
        connect(&_server, &QLocalServer::newConnection, this, [this] {
            QLocalSocket *socket = _server.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine())
                    return;
                // A line that is not a JSON object is recorded as an empty object.
                requests.append(QJsonDocument::fromJson(socket->readLine()).object());
                const QByteArray answer = answers.isEmpty() ? QByteArray() : answers.takeFirst();
                if (answer.isEmpty())
                    socket->disconnectFromServer();
                else
                    socket->write(answer + '\n');
            });
        });
    }

    // Answers are used in order, one per request, across all connections.
    QList<QByteArray> answers;
    QList<QJsonObject> requests;

private:
    QLocalServer _server;
};

// Awaits the task and moves its value into the caller's optional, which needs no default value.
template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T> *out)
{
    out->emplace(co_await task);
}

// QCoro::waitFor needs a default-constructible result; Result<T> has none.
template <typename T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> result;
    // waitFor runs the event loop until the wrapper returns, so the optional is always filled when
    // the next line dereferences it.
    QCoro::waitFor(storeResult(std::move(task), &result));
    return std::move(*result);
}

} // namespace

class ControlSocketClientTest : public QObject {
    Q_OBJECT
private slots:
    // A new temporary directory for each test gives every test its own socket path, removed when
    // the directory is destroyed.
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void noServiceFailsActivationWithTheGenericMessage();
    void mapsActivationAnswers_data();
    void mapsActivationAnswers();
    void loadsAndSavesTheConfiguration();
    void reportsRefusedSaves();
    void rejectsConfigurationsOfTheWrongShape();

private:
    QString socketPath() const { return _dir->filePath("control.sock"); }
    std::unique_ptr<QTemporaryDir> _dir;
};

// Nothing listens at the path: activation fails with Unavailable in the filter-service domain and
// a description meant for the user, and load fails with the same code.
void ControlSocketClientTest::noServiceFailsActivationWithTheGenericMessage()
{
    ControlSocketExtensionActivator activator{ControlSocketClient(socketPath())};
    const ActivationAnswer answer = finish(activator.requestActivation());
    QCOMPARE(answer.kind, Kind::Failed);
    QCOMPARE(answer.error.domain, kFilterServiceErrorDomain);
    QCOMPARE(answer.error.code, qint64(halvo::ErrorCode::Unavailable));
    QVERIFY2(answer.error.localizedDescription.startsWith("The Halvo filter service is not running"),
             qPrintable(answer.error.localizedDescription));

    ControlSocketFilterManager manager{ControlSocketClient(socketPath())};
    const auto loaded = finish(manager.load());
    QVERIFY(!loaded);
    QCOMPARE(loaded.error().code, halvo::ErrorCode::Unavailable);
}

// Each row gives the line the service answers, the expected answer kind and, for failures, the
// error domain and code. Successes carry an empty domain and code 0. An unknown result and
// non-JSON both give Protocol; an empty line makes the service close, which gives Unavailable.
void ControlSocketClientTest::mapsActivationAnswers_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<qint64>("code");
    QTest::newRow("completed") << QByteArray(R"({"ok":true,"result":"completed"})")
                               << int(Kind::Completed) << QString() << qint64(0);
    QTest::newRow("needs approval") << QByteArray(R"({"ok":true,"result":"needsApproval"})")
                                    << int(Kind::NeedsApproval) << QString() << qint64(0);
    // The service's notAuthorized error is expected as code 13 of the system-extension domain, not
    // as a filter-service code.
    QTest::newRow("not authorized is authorization required")
        << QByteArray(R"({"ok":false,"error":{"code":"notAuthorized","message":"not authorized: uid 1000"}})")
        << int(Kind::Failed) << kSystemExtensionErrorDomain << qint64(13);
    QTest::newRow("internal error")
        << QByteArray(R"({"ok":false,"error":{"code":"internal","message":"boom"}})")
        << int(Kind::Failed) << kFilterServiceErrorDomain << qint64(halvo::ErrorCode::Internal);
    QTest::newRow("unknown result") << QByteArray(R"({"ok":true,"result":"maybe"})")
                                    << int(Kind::Failed) << kFilterServiceErrorDomain
                                    << qint64(halvo::ErrorCode::Protocol);
    QTest::newRow("not JSON") << QByteArray("hello") << int(Kind::Failed)
                              << kFilterServiceErrorDomain << qint64(halvo::ErrorCode::Protocol);
    QTest::newRow("closed without answer") << QByteArray() << int(Kind::Failed)
                                           << kFilterServiceErrorDomain
                                           << qint64(halvo::ErrorCode::Unavailable);
}

void ControlSocketClientTest::mapsActivationAnswers()
{
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(QString, domain);
    QFETCH(qint64, code);
    // The service listens before the client is built, so the client's first connection finds it.
    ScriptedService service(socketPath());
    service.answers = {line};
    ControlSocketExtensionActivator activator{ControlSocketClient(socketPath())};
    const ActivationAnswer answer = finish(activator.requestActivation());
    // The activator must send exactly one request, the object {"request":"activate"}.
    const QList<QJsonObject> requests{QJsonObject{{"request", "activate"}}};
    QCOMPARE(service.requests, requests);
    QCOMPARE(int(answer.kind), kind);
    QCOMPARE(answer.error.domain, domain);
    QCOMPARE(answer.error.code, code);
}

void ControlSocketClientTest::loadsAndSavesTheConfiguration()
{
    ScriptedService service(socketPath());
    // Three answers, used in turn by the first load, the second load and the save.
    service.answers = {
        R"({"ok":true,"configuration":{"enabled":true,"localizedDescription":null,"providerConfiguration":{"filterSockets":true,"filterPackets":false,"vendorConfiguration":{"domains":["a.example"],"ips":[]}}}})",
        R"({"ok":true,"configuration":null})",
        R"({"ok":true})"};
    ControlSocketFilterManager manager{ControlSocketClient(socketPath())};

    const auto loaded = finish(manager.load());
    QVERIFY(loaded);
    QCOMPARE(loaded->enabled, true);
    // A JSON null description becomes an empty optional.
    QVERIFY(!loaded->localizedDescription);
    QCOMPARE(loaded->providerConfiguration->vendorConfiguration.value("domains").toStringList(),
             QStringList{"a.example"});

    const auto nothingStored = finish(manager.load());
    QVERIFY(nothingStored);
    // A stored configuration of null loads as success with a default FilterConfiguration, not as
    // an error.
    QCOMPARE(*nothingStored, FilterConfiguration{});

    FilterConfiguration configuration{
        true, QStringLiteral("Halvo"),
        ProviderConfiguration{true, false,
                              {{"domains", QStringList{"b/c.example"}}, {"ips", QStringList{}}}}};
    QVERIFY(finish(manager.save(configuration)));
    const QJsonObject saved = service.requests.last();
    QCOMPARE(saved.value("request").toString(), QStringLiteral("save"));
    // Compared as parsed JSON objects, so key order and whitespace in the sent line don't matter;
    // the slash in "b/c.example" must reach the service unchanged.
    QCOMPARE(saved.value("configuration").toObject(),
             QJsonDocument::fromJson(R"({"enabled":true,"localizedDescription":"Halvo",
                 "providerConfiguration":{"filterSockets":true,"filterPackets":false,
                 "vendorConfiguration":{"domains":["b/c.example"],"ips":[]}}})")
                 .object());
}

void ControlSocketClientTest::reportsRefusedSaves()
{
    // A save that was stored but whose start failed is no storage failure: the window says the
    // filter is not running, not that the settings could not be saved.
    const struct {
        const char *answer;
        halvo::ErrorCode code;
        const char *detail;
        const char *shown;
    } rows[] = {
        {R"({"ok":false,"error":{"code":"storageFailed","message":"cannot write /var/lib/halvo-filter/configuration.json: No space left on device"}})",
         halvo::ErrorCode::Io, "cannot write /var/lib/halvo-filter/configuration.json: No space left on device",
         "Couldn\u2019t save the content filter settings"},
        {R"({"ok":false,"error":{"code":"startFailed","message":"the configuration was stored, but nft exited with 1"}})",
         halvo::ErrorCode::Unavailable, "the configuration was stored, but nft exited with 1",
         "The content filter isn\u2019t running"},
    };
    for (const auto &row : rows) {
        // Each row gets a new service and manager, so the single scripted answer belongs to this
        // row's save.
        ScriptedService service(socketPath());
        service.answers = {row.answer};
        ControlSocketFilterManager manager{ControlSocketClient(socketPath())};
        const auto saved = finish(manager.save(FilterConfiguration{}));
        QVERIFY(!saved);
        QCOMPARE(saved.error().code, row.code);
        // The service's message text is kept word for word as the error detail.
        QCOMPARE(saved.error().detail, std::string(row.detail));
        // applyFailureMessage picks the text from the error: storageFailed maps to Io and a
        // "couldn't save" message, startFailed maps to Unavailable and a "not running" message.
        QVERIFY2(applyFailureMessage(saved.error()).startsWith(QString::fromUtf8(row.shown)),
                 qPrintable(applyFailureMessage(saved.error())));
    }
}

void ControlSocketClientTest::rejectsConfigurationsOfTheWrongShape()
{
    // Each JSON object has one field of the wrong type. Each one alone must make
    // configurationFromJson fail with Protocol.
    for (const char *json : {R"({"enabled":"yes"})", R"({"localizedDescription":5})",
                             R"({"providerConfiguration":[]})",
                             R"({"providerConfiguration":{"vendorConfiguration":"x"}})"}) {
        const auto parsed = configurationFromJson(QJsonDocument::fromJson(json).object());
        QVERIFY2(!parsed, json);
        QCOMPARE(parsed.error().code, halvo::ErrorCode::Protocol);
    }
}

// Runs the test class without a GUI application.
QTEST_GUILESS_MAIN(ControlSocketClientTest)
#include "control_socket_client_test.moc"
