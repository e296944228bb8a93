/*
 * Relays sign-in callbacks between processes of one user. listen creates the socket directory,
 * requires that it belongs to this user and narrows it to owner-only access. It then probes for a
 * live listener, removes a stale socket file and binds. onConnection reads one line per
 * connection, closes the connection and emits callbackReceived for a valid halvo: URL; every line
 * is treated as a URL. handOver is the sending side: it writes the encoded URL plus a newline and
 * waits for the instance to close the connection.
 */
#include "login_callback_relay.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcRelay, "pemra.Halvo.HalvoMac.login-callback")

namespace halvo::account {
namespace {

constexpr qsizetype kMaxUrlBytes = 16 * 1024;
constexpr int kWaitMs = 2000;

} // namespace

LoginCallbackRelay::LoginCallbackRelay(QObject *parent) : QObject(parent)
{
    connect(&_server, &QLocalServer::newConnection, this, &LoginCallbackRelay::onConnection);
}

QString LoginCallbackRelay::defaultSocketPath()
{
    const QString configured = qEnvironmentVariable("HALVO_INSTANCE_SOCKET");
    if (!configured.isEmpty())
        return configured;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/halvo/instance.sock");
    // The uid in the directory name keeps users apart inside the shared temporary directory.
    return QDir::tempPath() + QStringLiteral("/halvo-%1/instance.sock").arg(::getuid());
}

Result<void> LoginCallbackRelay::handOver(const QString &socketPath, const QUrl &url)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // Gives the running instance up to kWaitMs (2000 ms) to accept the connection.
    if (!socket.waitForConnected(kWaitMs))
        return fail(ErrorCode::Unavailable, "No running Halvo is waiting for this sign-in");
    socket.write(url.toEncoded() + '\n');
    if (!socket.waitForBytesWritten(kWaitMs))
        return fail(ErrorCode::Io, "Could not hand the sign-in to the running Halvo");
    // The running instance closes the connection once it has the whole line.
    socket.waitForDisconnected(kWaitMs);
    return {};
}

Result<void> LoginCallbackRelay::listen(const QString &socketPath)
{
    // The socket lives in a directory only this user may enter; that is what keeps others out.
    const QString dir = QFileInfo(socketPath).absolutePath();
    // mkpath creates every missing level with default permissions; only the last level is narrowed
    // below.
    QDir().mkpath(dir);
    // The owner is read through the path, and the directory then gets owner-only read, write and
    // search; if either the owner check or the permission change fails, listening is refused.
    if (QFileInfo(dir).ownerId() != ::getuid()
        || !QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return fail(ErrorCode::PermissionDenied, dir.toStdString() + " does not belong to this user");

    QLocalSocket probe;
    probe.connectToServer(socketPath);
    // A connection accepted within kWaitMs counts as a running instance; a refusal or timeout
    // means the socket file, if any, is stale.
    if (probe.waitForConnected(kWaitMs))
        return fail(ErrorCode::Unavailable, "Halvo is already running");
    // Whatever is left is a socket file of a process that died.
    QLocalServer::removeServer(socketPath);
    if (_server.listen(socketPath))
        return {};
    return fail(ErrorCode::Io, "Cannot listen on " + socketPath.toStdString() + ": " + _server.errorString().toStdString());
}

void LoginCallbackRelay::onConnection()
{
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // Without a newline the bytes stay buffered; past kMaxUrlBytes the connection is
                // dropped instead of waiting further.
                if (socket->bytesAvailable() > kMaxUrlBytes)
                    socket->disconnectFromServer();
                return;
            }
            // StrictMode rejects malformed percent-encoding and invalid characters, so such a line
            // fails isValid below.
            const QUrl url = QUrl::fromEncoded(socket->readLine(kMaxUrlBytes).trimmed(), QUrl::StrictMode);
            // Closing after the one line lets the sender's waitForDisconnected return.
            socket->disconnectFromServer();
            if (!url.isValid() || url.scheme() != QLatin1String("halvo")) {
                qCWarning(lcRelay, "Ignoring a hand-over that is no halvo: address");
                return;
            }
            emit callbackReceived(url);
        });
    }
}

} // namespace halvo::account
