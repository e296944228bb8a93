/*
 * Starts the backend binary as a child process, waits for the JSON line it prints once it is
 * ready, and stops it with terminate, falling back to kill. start reads the URL, keys and demo
 * credentials from that line; every later call builds on the URL and service key. serviceRequest
 * is the one path for HTTP calls: it sends the service key as both apikey and bearer, and it
 * blocks in a local event loop for up to 15 seconds. control, serviceSelect, serviceInsert and
 * createUser wrap it and parse the answer, yielding an empty object or array when the body is not
 * the expected JSON.
 */
#include "local_backend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

namespace halvo::testing {

std::unique_ptr<LocalBackend> LocalBackend::start(const QStringList &extraArguments)
{
    auto backend = std::unique_ptr<LocalBackend>(new LocalBackend);
    // HALVO_LOCAL_BACKEND names the binary directly; otherwise it is looked up under
    // HALVO_BINARY_DIR.
    QString binary = qEnvironmentVariable("HALVO_LOCAL_BACKEND");
    if (binary.isEmpty())
        binary = qEnvironmentVariable("HALVO_BINARY_DIR") + QStringLiteral("/tools/local-backend/halvo-local-backend");
    if (!QFile::exists(binary)) {
        qWarning("the backend stand-in is not built: %s", qPrintable(binary));
        // The early returns below destroy backend, and its destructor calls stop, so a child that
        // started and then failed is stopped as well.
        return nullptr;
    }
    // PostgreSQL may run as another account when we are root: let it reach the directory.
    QFile::setPermissions(backend->_dataDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                        | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                                        | QFile::ExeGroup);
    backend->_process.setProgram(binary);
    // Port 0 lets the backend pick a free port, which it reports in its ready line; the data
    // directory is a subdirectory of the temporary dir, which is removed with the object.
    backend->_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                                               backend->_dataDir.filePath(QStringLiteral("data")),
                                               QStringLiteral("--stop-with-parent")}
                                   + extraArguments);
    // Only stderr is forwarded to the test's stderr; stdout stays piped so the ready line can be
    // read from it.
    backend->_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    backend->_process.start();
    if (!backend->_process.waitForStarted(10000))
        return nullptr;
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // The loop reads until the first newline arrives, 90 seconds pass, or the process exits,
    // whichever comes first.
    while (!line.endsWith('\n') && timer.elapsed() < 90000 && backend->_process.state() == QProcess::Running) {
        backend->_process.waitForReadyRead(1000);
        line += backend->_process.readAllStandardOutput();
    }
    const QJsonObject ready = QJsonDocument::fromJson(line.trimmed()).object();
    // Invalid JSON, an empty line, or a process that exited before printing all give an empty
    // object here.
    if (ready.isEmpty()) {
        qWarning("the backend stand-in did not start: %s", line.constData());
        return nullptr;
    }
    backend->url = QUrl(ready.value("url").toString());
    backend->anonKey = ready.value("anonKey").toString();
    backend->serviceKey = ready.value("serviceKey").toString();
    backend->demoEmail = ready.value("demoEmail").toString();
    backend->demoPassword = ready.value("demoPassword").toString();
    return backend;
}

LocalBackend::~LocalBackend()
{
    stop();
}

void LocalBackend::stop()
{
    // Without this check, stop would wait on a process that was never started or has already
    // exited.
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    // The process gets 30 seconds to shut down after terminate before it is killed.
    if (!_process.waitForFinished(30000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

QByteArray LocalBackend::serviceRequest(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body,
                                        const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url.toString() + pathAndQuery));
    request.setRawHeader("apikey", serviceKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + serviceKey.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Extra headers are set after the defaults, so a caller can add headers such as Prefer or
    // Accept for a single request.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // The reply is declared after the manager, so it is destroyed first.
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has not finished after 15 seconds, the loop ends anyway and readAll returns
    // whatever data has arrived, possibly none.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->readAll();
}

QJsonObject LocalBackend::control(const QString &path, const QJsonObject &body)
{
    // A body that is not a JSON object yields an empty object.
    return QJsonDocument::fromJson(serviceRequest("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact)))
        .object();
}

QJsonArray LocalBackend::serviceSelect(const QString &pathAndQuery)
{
    // A body that is not a JSON array, such as an error object, yields an empty array.
    return QJsonDocument::fromJson(serviceRequest("GET", QStringLiteral("/rest/v1/") + pathAndQuery, {})).array();
}

QJsonObject LocalBackend::serviceInsert(const QString &table, const QJsonObject &row)
{
    // return=representation together with the object Accept header makes the server answer with
    // the inserted row as a single object.
    return QJsonDocument::fromJson(serviceRequest("POST", QStringLiteral("/rest/v1/") + table,
                                                  QJsonDocument(row).toJson(QJsonDocument::Compact),
                                                  {{"Prefer", "return=representation"},
                                                   {"Accept", "application/vnd.pgrst.object+json"}}))
        .object();
}

QString LocalBackend::createUser(const QString &email, const QString &password)
{
    // email_confirm is set so the user can sign in with the password straight away; the result is
    // the new user's id, or an empty string if the answer has none.
    const QJsonObject user = control(QStringLiteral("/auth/v1/admin/users"),
                                     {{"email", email}, {"password", password}, {"email_confirm", true}});
    return user.value("id").toString();
}

} // namespace halvo::testing
