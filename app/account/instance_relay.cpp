/*
 * Implements the single-instance relay over a local socket. listen claims the socket inside a
 * private directory after probing for a live owner. onConnection reads one line per connection: a
 * line matching a registered request runs its handler and gets the handler's result back as one
 * line, and any other line is taken as a halvo: callback URL and emitted through callbackReceived.
 * The static handOver, ask and requestSignOut are the client side, used by other processes, each
 * on its own blocking connection. Handlers are keyed by the exact request line, so they must be
 * set before requests arrive.
 */
#include "instance_relay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRelay, "pemra.Halvo.HalvoMac.login-callback")

namespace halvo::account {
namespace {

// Caps an incoming line: a connection that buffers more than this without a newline is dropped,
// and readLine is bounded by it.
constexpr qsizetype kMaxUrlBytes = 16 * 1024;
constexpr int kWaitMs = 2000;
// Signing out asks the backend first; its request may take a while on a slow network.
constexpr std::chrono::milliseconds kSignOutWait{30'000};
// requestSignOut compares the answer with this byte for byte, and setSignOutHandler registers the
// same value as the reply.
const QByteArray kSignedOut = QByteArrayLiteral("signed-out");

} // namespace

Result<void> makePrivateDirectory(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // EEXIST is accepted, so an existing directory goes on to the ownership and mode checks
    // instead of failing.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return fail(ErrorCode::Io, "cannot create " + path.toStdString() + ": " + std::strerror(errno));
    // O_NOFOLLOW makes open fail on a symbolic link and O_DIRECTORY on anything but a directory,
    // so the checks below act on the directory itself.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(ErrorCode::PermissionDenied, path.toStdString() + " is not a directory of its own (a link?)");
    struct stat info {};
    Result<void> outcome;
    // fstat and fchmod work on the open descriptor, so the object checked is the one changed. Mode
    // 0755 has bits in 077 and is narrowed to 0700; mode 0700 is left alone.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid())
        outcome = fail(ErrorCode::PermissionDenied, path.toStdString() + " does not belong to this user");
    else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        outcome = fail(ErrorCode::PermissionDenied, "cannot make " + path.toStdString() + " private: "
                                                        + std::strerror(errno));
    ::close(fd);
    return outcome;
}

InstanceRelay::InstanceRelay(QObject *parent) : QObject(parent)
{
    connect(&_server, &QLocalServer::newConnection, this, &InstanceRelay::onConnection);
}

QString InstanceRelay::defaultSocketPath()
{
    const QString configured = qEnvironmentVariable("HALVO_INSTANCE_SOCKET");
    if (!configured.isEmpty())
        return configured;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/halvo/instance.sock");
    // The uid in the directory name keeps different users apart inside the shared temporary
    // directory.
    return QDir::tempPath() + QStringLiteral("/halvo-%1/instance.sock").arg(::getuid());
}

Result<void> InstanceRelay::handOver(const QString &socketPath, const QUrl &url)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kWaitMs))
        return fail(ErrorCode::Unavailable, "No running Halvo is waiting for this sign-in");
    // The newline ends the line; the receiver waits for it with canReadLine before reading.
    socket.write(url.toEncoded() + '\n');
    if (!socket.waitForBytesWritten(kWaitMs))
        return fail(ErrorCode::Io, "Could not hand the sign-in to the running Halvo");
    // The running instance closes the connection once it has the whole line.
    socket.waitForDisconnected(kWaitMs);
    return {};
}

Result<QByteArray> InstanceRelay::ask(const QString &socketPath, const QByteArray &request,
                                      std::chrono::milliseconds wait)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kWaitMs))
        return fail(ErrorCode::Unavailable, "No running Halvo");
    socket.write(request + '\n');
    QElapsedTimer waited;
    waited.start();
    // Loops because one readyRead may bring only part of the line. Each wait uses just the
    // remaining time: with wait 30000 ms and 12000 ms gone, the next wait is at most 18000 ms. The
    // loop stops early when the peer disconnects.
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
           && waited.elapsed() < wait.count())
        socket.waitForReadyRead(int(wait.count() - waited.elapsed()));
    if (!socket.canReadLine())
        return fail(ErrorCode::Unavailable, "The running Halvo did not answer");
    // trimmed drops the newline and surrounding whitespace, so requestSignOut can compare the
    // answer exactly.
    return socket.readLine().trimmed();
}

Result<void> InstanceRelay::requestSignOut(const QString &socketPath)
{
    // Uses the long wait because the instance answers only after its sign-out task has finished.
    const auto answer = ask(socketPath, kSignOut, kSignOutWait);
    if (!answer)
        return Unexpected<Error>{answer.error()};
    if (answer.value() != kSignedOut)
        return fail(ErrorCode::Unavailable, "The running Halvo did not sign out");
    return {};
}

void InstanceRelay::setHandler(const QByteArray &request, Handler handler)
{
    // Replaces any earlier handler for the same request line.
    _handlers[request] = std::move(handler);
}

namespace {

// The task's owner is the copy of the handler the answering coroutine holds.
QCoro::Task<QByteArray> runThenReply(std::function<QCoro::Task<void>()> task, QByteArray reply)
{
    co_await task();
    co_return reply;
}

} // namespace

void InstanceRelay::setHandler(const QByteArray &request, std::function<QCoro::Task<void>()> task, QByteArray reply)
{
    // runThenReply takes the task and the reply by value, so each request's coroutine holds its
    // own copies while it runs.
    setHandler(request, [task = std::move(task), reply = std::move(reply)] { return runThenReply(task, reply); });
}

void InstanceRelay::setSignOutHandler(SignOutHandler handler)
{
    setHandler(kSignOut, std::move(handler), kSignedOut);
}

Result<void> InstanceRelay::listen(const QString &socketPath)
{
    // The socket lives in a directory only this user may enter; that is what keeps others out.
    const QString dir = QFileInfo(socketPath).absolutePath();
    // Creates only the parent levels; the socket's own directory is left to makePrivateDirectory
    // so that it is created with mode 0700.
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (auto privateDir = makePrivateDirectory(dir); !privateDir)
        return privateDir;

    // A local connect succeeds, is refused or finds the queue full at once: no wait, so a hung
    // instance does not hold up this one's start either.
    QLocalSocket probe;
    // The probe does not wait. Afterwards UnconnectedState means refused or absent; any other
    // state means some process holds the socket.
    probe.connectToServer(socketPath);
    if (probe.state() != QLocalSocket::UnconnectedState) {
        probe.abort();
        return fail(ErrorCode::Unavailable, "Halvo is already running");
    }
    // Whatever is left is a socket file of a process that died.
    QLocalServer::removeServer(socketPath);
    if (_server.listen(socketPath))
        return {};
    return fail(ErrorCode::Io, "Cannot listen on " + socketPath.toStdString() + ": " + _server.errorString().toStdString());
}

void InstanceRelay::onConnection()
{
    // Drains every pending connection, since several can queue before the signal is handled.
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        // Each socket deletes itself once it is disconnected, whichever branch below closes it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // Without a newline the bytes stay buffered for the next readyRead; a line longer
                // than kMaxUrlBytes would never complete, so the connection is closed.
                if (socket->bytesAvailable() > kMaxUrlBytes)
                    socket->disconnectFromServer();
                return;
            }
            const QByteArray line = socket->readLine(kMaxUrlBytes).trimmed();
            // Exact match on the trimmed line: "whoami\n" becomes "whoami" and finds the handler
            // set for kWhoami.
            if (const auto handler = _handlers.find(line); handler != _handlers.end()) {
                // The task runs without being awaited here; QCoro calls the empty callback when
                // the task finishes, tied to this object.
                QCoro::connect(answer(socket, handler->second), this, [] {});
                return;
            }
            const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
            // Any line that is not a request is a one-shot hand-over. Closing first lets
            // handOver's waitForDisconnected return whether or not the URL is accepted.
            socket->disconnectFromServer();
            if (!url.isValid() || url.scheme() != QLatin1String("halvo")) {
                qCWarning(lcRelay, "Ignoring a hand-over that is no halvo: address");
                return;
            }
            emit callbackReceived(url);
        });
    }
}

QCoro::Task<void> InstanceRelay::answer(QPointer<QLocalSocket> socket, Handler handler)
{
    // Further lines on this connection are not requests.
    socket->disconnect(this);
    const QByteArray reply = co_await handler();
    // The QPointer becomes null when the peer disconnected during the handler and the socket was
    // deleted, so no answer is written.
    if (!socket)
        co_return;
    socket->write(reply + '\n');
    socket->disconnectFromServer();
}

} // namespace halvo::account
