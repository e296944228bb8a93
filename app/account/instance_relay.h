#pragma once
// The running instance's door for other `halvo` processes of the same user: sign-in callbacks
// (halvo://login-callback?…) from a second `halvo` started by the browser's scheme handler,
// and requests of the command line (sign out, who is signed in, the stored session changed).
// A local socket only this user can open (it sits in a directory of mode 0700 that belongs to
// the user); one line per connection, answered with one line. Main thread.

#include "common/result.h"

#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>

namespace halvo::account {

class InstanceRelay : public QObject {
    Q_OBJECT
public:
    // Runs a request; its result is the answer line.
    using Handler = std::function<QCoro::Task<QByteArray>()>;
    using SignOutHandler = std::function<QCoro::Task<void>()>;

    static inline const QByteArray kSignOut = QByteArrayLiteral("sign-out");
    static inline const QByteArray kWhoami = QByteArrayLiteral("whoami");
    static inline const QByteArray kSessionChanged = QByteArrayLiteral("session-changed");

    explicit InstanceRelay(QObject *parent = nullptr);

    // $HALVO_INSTANCE_SOCKET, else $XDG_RUNTIME_DIR/halvo/instance.sock, else
    // /tmp/halvo-<uid>/instance.sock.
    static QString defaultSocketPath();
    // Sends the URL to the running instance; fails when none listens.
    static Result<void> handOver(const QString &socketPath, const QUrl &url);
    // Asks the running instance and waits for its answer line; fails with Unavailable when none
    // listens, or when it does not answer within `wait`.
    static Result<QByteArray> ask(const QString &socketPath, const QByteArray &request,
                                  std::chrono::milliseconds wait);
    // Asks the running instance to sign out and waits until it has.
    static Result<void> requestSignOut(const QString &socketPath);

    // Becomes the running instance; fails when another one already listens, also one that is
    // hung, without waiting for it. The socket's directory is made private to this user; one
    // that is a link or belongs to someone else is refused.
    Result<void> listen(const QString &socketPath);
    // What a request runs; requests without a handler are refused.
    void setHandler(const QByteArray &request, Handler handler);
    // A request answered with a fixed line once its task has finished.
    void setHandler(const QByteArray &request, std::function<QCoro::Task<void>()> task, QByteArray reply);
    void setSignOutHandler(SignOutHandler handler);

signals:
    void callbackReceived(const QUrl &url);

private:
    void onConnection();
    QCoro::Task<void> answer(QPointer<QLocalSocket> socket, Handler handler);

    QLocalServer _server;
    std::map<QByteArray, Handler> _handlers;
};

// Creates the directory with mode 0700 if it is missing; an existing one must be a directory
// (not a link) that belongs to this user, and is narrowed to 0700 through a descriptor that
// does not follow links.
Result<void> makePrivateDirectory(const QString &path);

} // namespace halvo::account
