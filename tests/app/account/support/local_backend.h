#pragma once
// Starts the backend stand-in (halvo-local-backend) on a free port with a fresh data directory
// and stops it again; test faults go through its test controls. One per test file.

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace halvo::testing {

class LocalBackend {
public:
    // Fails the calling test (returns null) when the stand-in cannot start.
    static std::unique_ptr<LocalBackend> start(const QStringList &extraArguments = {});
    ~LocalBackend();

    QUrl url;
    QString anonKey;
    QString serviceKey;
    QString demoEmail;
    QString demoPassword;

    void stop();
    // POST to a test control (/_test/…) or admin endpoint with the service key; the answer's JSON.
    QJsonObject control(const QString &path, const QJsonObject &body = {});
    // REST as the service role (sees every row).
    QJsonArray serviceSelect(const QString &pathAndQuery);
    QJsonObject serviceInsert(const QString &table, const QJsonObject &row);
    QString createUser(const QString &email, const QString &password);

private:
    QByteArray serviceRequest(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body,
                              const QList<QPair<QByteArray, QByteArray>> &headers = {});
    QTemporaryDir _dataDir;
    QProcess _process;
};

} // namespace halvo::testing
