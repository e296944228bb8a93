#include "instance_relay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcRelay, "pemra.Halvo.HalvoMac.login-callback")

namespace halvo::account {
namespace {

constexpr qsizetype kMaxUrlBytes = 16 * 1024;
constexpr int kWaitMs = 2000;
// Signing out asks the backend first; its request may take a while on a slow network.
constexpr int kSignOutWaitMs = 30'000;
const QByteArray kSignOutRequest = QByteArrayLiteral("sign-out");
const QByteArray kSignOutDone = QByteArrayLiteral("signed-out");

} // namespace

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
    return QDir::tempPath() + QStringLiteral("/halvo-%1/instance.sock").arg(::getuid());
}

Result<void> InstanceRelay::handOver(const QString &socketPath, const QUrl &url)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kWaitMs))
        return fail(ErrorCode::Unavailable, "No running Halvo is waiting for this sign-in");
    socket.write(url.toEncoded() + '\n');
    if (!socket.waitForBytesWritten(kWaitMs))
        return fail(ErrorCode::Io, "Could not hand the sign-in to the running Halvo");
    // The running instance closes the connection once it has the whole line.
    socket.waitForDisconnected(kWaitMs);
    return {};
}

Result<void> InstanceRelay::requestSignOut(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kWaitMs))
        return fail(ErrorCode::Unavailable, "No running Halvo");
    socket.write(kSignOutRequest + '\n');
    QElapsedTimer waited;
    waited.start();
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
           && waited.elapsed() < kSignOutWaitMs)
        socket.waitForReadyRead(int(kSignOutWaitMs - waited.elapsed()));
    if (socket.canReadLine() && socket.readLine().trimmed() == kSignOutDone)
        return {};
    return fail(ErrorCode::Unavailable, "The running Halvo did not sign out");
}

Result<void> InstanceRelay::listen(const QString &socketPath)
{
    // The socket lives in a directory only this user may enter; that is what keeps others out.
    const QString dir = QFileInfo(socketPath).absolutePath();
    QDir().mkpath(dir);
    if (QFileInfo(dir).ownerId() != ::getuid()
        || !QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return fail(ErrorCode::PermissionDenied, dir.toStdString() + " does not belong to this user");

    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (probe.waitForConnected(kWaitMs))
        return fail(ErrorCode::Unavailable, "Halvo is already running");
    // Whatever is left is a socket file of a process that died.
    QLocalServer::removeServer(socketPath);
    if (_server.listen(socketPath))
        return {};
    return fail(ErrorCode::Io, "Cannot listen on " + socketPath.toStdString() + ": " + _server.errorString().toStdString());
}

void InstanceRelay::onConnection()
{
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxUrlBytes)
                    socket->disconnectFromServer();
                return;
            }
            const QByteArray line = socket->readLine(kMaxUrlBytes).trimmed();
            if (line == kSignOutRequest && _signOut) {
                QCoro::connect(answerSignOut(socket), this, [] {});
                return;
            }
            const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
            socket->disconnectFromServer();
            if (!url.isValid() || url.scheme() != QLatin1String("halvo")) {
                qCWarning(lcRelay, "Ignoring a hand-over that is no halvo: address");
                return;
            }
            emit callbackReceived(url);
        });
    }
}

QCoro::Task<void> InstanceRelay::answerSignOut(QPointer<QLocalSocket> socket)
{
    // Further lines on this connection are not requests.
    socket->disconnect(this);
    co_await _signOut();
    if (!socket)
        co_return;
    socket->write(kSignOutDone + '\n');
    socket->disconnectFromServer();
}

} // namespace halvo::account
