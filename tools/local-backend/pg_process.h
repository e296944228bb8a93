#pragma once
// The stand-in's private PostgreSQL server: created with initdb on first use in
// <dataDir>/pgdata, listening only on a Unix socket in <dataDir>/run (no TCP), and stopped
// with the stand-in. Owned by main(); main thread. When the stand-in runs as root the
// server runs as an unprivileged account, since PostgreSQL refuses to run as root.

#include "common/result.h"

#include <QProcess>
#include <QString>

#include <functional>

#include <sys/types.h>

namespace halvo::localbackend {

class PgProcess {
public:
    explicit PgProcess(QString dataDir, QString binDir = QStringLiteral("/usr/lib/postgresql/15/bin"));
    ~PgProcess();
    PgProcess(const PgProcess &) = delete;
    PgProcess &operator=(const PgProcess &) = delete;

    [[nodiscard]] Result<void> start();
    void stop();
    // Called (on the main thread) if the server ends while still needed; gets the log's tail.
    void setUnexpectedExitHandler(std::function<void(const QString &)> handler) { _onUnexpectedExit = std::move(handler); }

    QString socketDir() const;
    static QString superuser() { return QStringLiteral("postgres"); }
    static QString database() { return QStringLiteral("postgres"); }

private:
    Result<void> chooseAccount();
    Result<void> prepareDirectories();
    Result<void> runInitdb();
    Result<void> waitUntilReady();
    void dropPrivilegesInChild(QProcess &process) const;
    QString logTail() const;

    QString _dataDir;
    QString _binDir;
    QProcess _server;
    bool _switchUser = false;
    uid_t _uid = 0;
    gid_t _gid = 0;
    QString _accountName;
    bool _stopping = false;
    std::function<void(const QString &)> _onUnexpectedExit;
};

} // namespace halvo::localbackend
