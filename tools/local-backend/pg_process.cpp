/*
 * Runs a private PostgreSQL server as a child process. start() first picks an unprivileged account
 * when the effective user is root. It then creates pgdata and run under the data directory, runs
 * initdb only when pgdata has no PG_VERSION, launches postgres and polls its Unix socket with
 * libpq until it answers. Both children go through dropPrivilegesInChild, so they get the same uid
 * and gid, a session of their own and a parent-death signal. stop() sets _stopping first, so the
 * finished handler does not report a deliberate shutdown as an unexpected exit.
 */
#include "pg_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libpq-fe.h>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::localbackend {

namespace {

// Whether the account can pass through every directory on the way to path.
bool isReachableBy(const QString &path, uid_t uid, gid_t gid, QString *blocking)
{
    // Walks from the absolute path up to the root. A component that stat cannot read is skipped
    // rather than counted as blocking.
    QString current = QFileInfo(path).absoluteFilePath();
    while (!current.isEmpty()) {
        struct stat st {};
        if (::stat(QFile::encodeName(current).constData(), &st) == 0) {
            // Only one class of execute bit applies: owner if the uid matches, else group if the
            // entry's group is the account's primary gid, else other. Supplementary groups are not
            // considered, which matches the child: it clears them with setgroups.
            const mode_t need = st.st_uid == uid ? S_IXUSR : st.st_gid == gid ? S_IXGRP : S_IXOTH;
            if (!(st.st_mode & need)) {
                *blocking = current;
                return false;
            }
        }
        // QFileInfo("/").path() is "/" again, so without this check the loop would never end.
        if (current == QStringLiteral("/"))
            break;
        current = QFileInfo(current).path();
    }
    return true;
}

} // namespace

PgProcess::PgProcess(QString dataDir, QString binDir)
    : _dataDir(QDir(dataDir).absolutePath()), _binDir(std::move(binDir))
{
}

PgProcess::~PgProcess() { stop(); }

QString PgProcess::socketDir() const { return _dataDir + QStringLiteral("/run"); }

Result<void> PgProcess::start()
{
    // The account must be known before directories are created, because prepareDirectories hands
    // them to it.
    if (auto r = chooseAccount(); !r)
        return r;
    if (auto r = prepareDirectories(); !r)
        return r;
    // An existing cluster is reused. initdb runs only when PG_VERSION is missing, for example on
    // the first start with a fresh data directory.
    if (!QFileInfo::exists(_dataDir + QStringLiteral("/pgdata/PG_VERSION"))) {
        if (auto r = runInitdb(); !r)
            return r;
    }
    _server.setProgram(_binDir + QStringLiteral("/postgres"));
    _server.setArguments({QStringLiteral("-D"), _dataDir + QStringLiteral("/pgdata"),
                          QStringLiteral("-k"), socketDir(),
                          QStringLiteral("-c"), QStringLiteral("listen_addresses="),
                          QStringLiteral("-c"), QStringLiteral("unix_socket_permissions=0700"),
                          QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
                          QStringLiteral("-c"), QStringLiteral("max_connections=20"),
                          QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB"),
                          QStringLiteral("-c"), QStringLiteral("TimeZone=UTC")});
    _server.setWorkingDirectory(_dataDir);
    _server.setStandardOutputFile(QProcess::nullDevice());
    // Server output is appended to postgresql.log across runs; logTail reads that file for error
    // messages.
    _server.setStandardErrorFile(_dataDir + QStringLiteral("/postgresql.log"), QIODevice::Append);
    dropPrivilegesInChild(_server);
    _server.start();
    // waitForStarted only confirms that the program was launched; waitUntilReady checks separately
    // whether it accepts connections.
    if (!_server.waitForStarted(10000))
        return fail(ErrorCode::Unavailable, "cannot start postgres: " + _server.errorString().toStdString());
    if (auto r = waitUntilReady(); !r)
        return r;
    // Connected only after readiness, so an exit during start-up is reported through the returned
    // Result rather than the handler.
    QObject::connect(&_server, &QProcess::finished, [this] {
        if (!_stopping && _onUnexpectedExit)
            _onUnexpectedExit(logTail());
    });
    return {};
}

void PgProcess::stop()
{
    // Set before the state check, so a stop() with no running server still suppresses any later
    // unexpected-exit report.
    _stopping = true;
    if (_server.state() == QProcess::NotRunning)
        return;
    // SIGINT is PostgreSQL's fast shutdown: clients are disconnected, data is flushed.
    ::kill(pid_t(_server.processId()), SIGINT);
    // Escalates: 20 s for the fast shutdown, then SIGQUIT with 5 s, then QProcess::kill with 2 s
    // more, so stop() blocks for at most about 27 s.
    if (_server.waitForFinished(20000))
        return;
    ::kill(pid_t(_server.processId()), SIGQUIT);
    if (!_server.waitForFinished(5000)) {
        _server.kill();
        _server.waitForFinished(2000);
    }
}

Result<void> PgProcess::chooseAccount()
{
    // Only root needs a different account; otherwise both children run as the current user and
    // _switchUser stays false.
    if (::geteuid() != 0)
        return {};
    // postgres is preferred and nobody is the fallback; the first name that getpwnam finds wins.
    for (const char *name : {"postgres", "nobody"}) {
        if (const passwd *pw = ::getpwnam(name)) {
            _switchUser = true;
            _uid = pw->pw_uid;
            _gid = pw->pw_gid;
            _accountName = QString::fromUtf8(name);
            return {};
        }
    }
    return fail(ErrorCode::PermissionDenied,
                "running as root, but neither account postgres nor nobody exists to run PostgreSQL");
}

Result<void> PgProcess::prepareDirectories()
{
    if (!QDir().mkpath(_dataDir))
        return fail(ErrorCode::Io, "cannot create data directory " + _dataDir.toStdString());
    for (const QString &sub : {QStringLiteral("pgdata"), QStringLiteral("run")}) {
        const QString path = _dataDir + QLatin1Char('/') + sub;
        if (!QDir().mkpath(path))
            return fail(ErrorCode::Io, "cannot create " + path.toStdString());
        const QByteArray native = QFile::encodeName(path);
        // Only the two subdirectories are handed to the account and set to 0700. The data
        // directory itself keeps its owner, which is why reachability is checked below.
        if (_switchUser && ::chown(native.constData(), _uid, _gid) != 0)
            return fail(ErrorCode::Io, "cannot hand " + path.toStdString() + " to " + _accountName.toStdString());
        ::chmod(native.constData(), 0700);
    }
    if (_switchUser) {
        QString blocking;
        // Fails early with a readable message, instead of letting initdb or postgres fail on a
        // directory the account cannot enter.
        if (!isReachableBy(_dataDir, _uid, _gid, &blocking))
            return fail(ErrorCode::PermissionDenied,
                        "PostgreSQL runs as " + _accountName.toStdString() + ", which cannot enter "
                            + blocking.toStdString() + "; choose a --data-dir it can reach");
    }
    return {};
}

Result<void> PgProcess::runInitdb()
{
    QProcess initdb;
    initdb.setProgram(_binDir + QStringLiteral("/initdb"));
    // The superuser gets trust authentication, so waitUntilReady and later clients connect over
    // the socket without a password.
    initdb.setArguments({QStringLiteral("-D"), _dataDir + QStringLiteral("/pgdata"),
                         QStringLiteral("-U"), superuser(),
                         QStringLiteral("-A"), QStringLiteral("trust"),
                         QStringLiteral("-E"), QStringLiteral("UTF8"),
                         QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
                         QStringLiteral("--no-instructions")});
    initdb.setWorkingDirectory(_dataDir);
    // Merged channels let the failure message below carry initdb's stdout and stderr together.
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    dropPrivilegesInChild(initdb);
    initdb.start();
    // Fails on a 120 s timeout, a crash or a non-zero exit code. errorString covers the case where
    // initdb could not be started at all.
    if (!initdb.waitForFinished(120000) || initdb.exitStatus() != QProcess::NormalExit
        || initdb.exitCode() != 0) {
        return fail(ErrorCode::Unavailable,
                    "initdb failed: " + QString::fromLocal8Bit(initdb.readAll()).trimmed().toStdString()
                        + initdb.errorString().toStdString());
    }
    return {};
}

Result<void> PgProcess::waitUntilReady()
{
    // A libpq keyword/value string; a host value that starts with a slash is read as a socket
    // directory.
    const QByteArray conninfo = "host=" + socketDir().toUtf8() + " user=" + superuser().toUtf8()
        + " dbname=" + database().toUtf8();
    // Each failed ping waits up to 100 ms for the server to exit, so 600 attempts span about the
    // 60 s quoted in the timeout message.
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (PQping(conninfo.constData()) == PQPING_OK)
            return {};
        // If the server exits during start-up, the wait ends at once and the log's tail explains
        // why.
        if (_server.waitForFinished(100))
            return fail(ErrorCode::Unavailable, "postgres exited during start-up: " + logTail().toStdString());
    }
    // Stops the server before returning, so a server that never became ready is not left running.
    stop();
    return fail(ErrorCode::Timeout, "postgres did not become ready within 60 s: " + logTail().toStdString());
}

void PgProcess::dropPrivilegesInChild(QProcess &process) const
{
    // Copied into locals because the modifier runs in the forked child and captures only these
    // values, not this.
    const bool switchUser = _switchUser;
    const uid_t uid = _uid;
    const gid_t gid = _gid;
    // Runs between fork and exec: only async-signal-safe calls. A session of its own keeps a
    // terminal's Ctrl-C away from the server, so the stand-in stops it in order. The
    // parent-death signal (set after the credential change, which would clear it) stops the
    // server should the stand-in die without cleaning up.
    process.setChildProcessModifier([switchUser, uid, gid] {
        ::setsid();
        if (switchUser) {
            // Order matters: groups and gid must be changed while still root, because after setuid
            // the process can no longer change them. Any failure ends the child before exec.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
    });
}

QString PgProcess::logTail() const
{
    QFile log(_dataDir + QStringLiteral("/postgresql.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log)");
    const QByteArray all = log.readAll();
    // Keeps only the last 1500 bytes of the log, trimmed, which is enough for the final error
    // lines.
    return QString::fromUtf8(all.right(1500)).trimmed();
}

} // namespace halvo::localbackend
