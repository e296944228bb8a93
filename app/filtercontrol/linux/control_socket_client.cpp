/*
 * Sends one JSON request line over a fresh local-socket connection and turns the reply line into
 * either the answer object or an Error. request connects within kConnectTimeout and writes the
 * compact request followed by a newline. It then waits through SocketActivity until a whole line
 * is buffered, the connection drops or the answer deadline passes. Finally it hands the line to
 * parseAnswer, which maps the service's error code through errorCodeFor.
 */
#include "app/filtercontrol/linux/control_socket_client.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace halvo::filtercontrol {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5'000};
const QString kService = QStringLiteral("The Halvo filter service");

// Maps the service's refusal codes onto ErrorCode; any code not listed, an empty one included,
// becomes Internal.
ErrorCode errorCodeFor(const QString &serviceCode)
{
    if (serviceCode == QLatin1String("notAuthorized"))
        return ErrorCode::PermissionDenied;
    if (serviceCode == QLatin1String("storageFailed"))
        return ErrorCode::Io;
    // Stored, but the rules could not be put in place: the filter is not running.
    if (serviceCode == QLatin1String("startFailed"))
        return ErrorCode::Unavailable;
    if (serviceCode == QLatin1String("malformedRequest")
        || serviceCode == QLatin1String("unknownRequest")
        || serviceCode == QLatin1String("requestTooLong")
        || serviceCode == QLatin1String("invalidConfiguration"))
        return ErrorCode::InvalidInput;
    return ErrorCode::Internal;
}

// Resumes on the socket's next event (connected, data, closed, error) or after the timeout,
// whichever comes first. QCoro's own socket waits sleep through a closed connection until
// their timeout, which would make "service not running" take seconds to report.
struct SocketActivity {
    QLocalSocket *socket;
    std::chrono::milliseconds timeout;

    bool await_ready() const noexcept { return false; }
    // Each wait sets up its own connections and its own timer, and whichever fires first resumes
    // the coroutine while the rest turn into no-ops.
    void await_suspend(std::coroutine_handle<> handle) const
    {
        struct Wait {
            bool woken = false;
            QList<QMetaObject::Connection> connections;
        };
        // Shared so the timer and every connection see the same flag; a timer that fires after an
        // earlier wake finds woken set and returns.
        auto wait = std::make_shared<Wait>();
        auto wake = [wait, handle] {
            if (wait->woken)
                return;
            wait->woken = true;
            for (const auto &connection : wait->connections)
                QObject::disconnect(connection);
            // Resumed from the event loop, not inside the socket's signal: the coroutine may
            // end and delete the socket.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        };
        wait->connections = {
            QObject::connect(socket, &QLocalSocket::connected, socket, wake),
            QObject::connect(socket, &QLocalSocket::readyRead, socket, wake),
            QObject::connect(socket, &QLocalSocket::disconnected, socket, wake),
            QObject::connect(socket, &QLocalSocket::errorOccurred, socket, wake),
        };
        // The socket is the context object, so this timer is dropped if the socket is destroyed
        // before it fires.
        QTimer::singleShot(timeout, socket, wake);
    }
    void await_resume() const noexcept {}
};

// A zero or negative remaining time becomes 1 ms, so an expired deadline still gives one short
// wait before the loop checks hasExpired.
std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
}

Result<QJsonObject> parseAnswer(const QByteArray &line)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (!document.isObject())
        return fail(ErrorCode::Protocol,
                    (kService + QStringLiteral(" sent an answer that is not a JSON object."))
                        .toStdString());
    const QJsonObject answer = document.object();
    // Only "ok": true counts as success; a missing or non-bool "ok" is handled as a refusal.
    if (answer.value(QLatin1String("ok")).toBool(false))
        return answer;
    const QJsonObject error = answer.value(QLatin1String("error")).toObject();
    const QString code = error.value(QLatin1String("code")).toString();
    QString message = error.value(QLatin1String("message")).toString();
    // Without a message from the service, the fallback names the code, e.g. "refused the request
    // (storageFailed)", while errorCodeFor still maps the code to Io.
    if (message.isEmpty())
        message = kService + QStringLiteral(" refused the request (%1).").arg(code);
    return fail(errorCodeFor(code), message.toStdString());
}

} // namespace

ControlSocketClient::ControlSocketClient(QString socketPath,
                                         std::chrono::milliseconds answerTimeout)
    : _socketPath(std::move(socketPath)), _answerTimeout(answerTimeout)
{
}

QString ControlSocketClient::defaultSocketPath()
{
    const QString fromEnvironment = qEnvironmentVariable("HALVO_FILTER_SOCKET");
    return fromEnvironment.isEmpty() ? QStringLiteral("/run/halvo-filter/control.sock")
                                     : fromEnvironment;
}

QCoro::Task<Result<QJsonObject>> ControlSocketClient::request(QJsonObject request) const
{
    // Copied before the first suspension: the client may be gone when the answer arrives.
    const QString path = _socketPath;
    // The answer deadline starts before connecting, so connect time also counts against
    // _answerTimeout, and the connect phase has its own 5 s limit on top of it.
    QDeadlineTimer deadline(_answerTimeout);

    auto socket = std::make_unique<QLocalSocket>();
    const QDeadlineTimer connectDeadline(kConnectTimeout);
    socket->connectToServer(path);
    // connectToServer may already have succeeded or failed by the time it returns, so the state is
    // checked before any wait.
    while (socket->state() == QLocalSocket::ConnectingState && !connectDeadline.hasExpired())
        co_await SocketActivity{socket.get(), remaining(connectDeadline)};
    // Covers both a refused connection and one still pending at the 5 s limit; each reports
    // Unavailable with the socket's error text.
    if (socket->state() != QLocalSocket::ConnectedState)
        co_return fail(ErrorCode::Unavailable,
                       (kService + QStringLiteral(" is not running (cannot connect to %1: %2).")
                                       .arg(path, socket->errorString()))
                           .toStdString());

    socket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // Loops because a wake may bring only part of a line or come from the timeout; a line that is
    // already buffered ends the loop at once.
    while (!socket->canReadLine()) {
        // Checked before the deadline, so a service that closed without answering reports
        // Unavailable even when the deadline has also passed.
        if (socket->state() != QLocalSocket::ConnectedState)
            co_return fail(ErrorCode::Unavailable,
                           (kService + QStringLiteral(" closed the connection without answering."))
                               .toStdString());
        if (deadline.hasExpired())
            co_return fail(ErrorCode::Timeout,
                           (kService + QStringLiteral(" did not answer in time.")).toStdString());
        co_await SocketActivity{socket.get(), remaining(deadline)};
    }
    // Only the first line is read; anything after it is dropped along with the socket.
    const QByteArray line = socket->readLine();
    socket->disconnectFromServer();
    co_return parseAnswer(line);
}

} // namespace halvo::filtercontrol
