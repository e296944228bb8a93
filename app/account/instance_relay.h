#pragma once
// The running instance's door for other `halvo` processes of the same user: sign-in callbacks
// (halvo://login-callback?…) from a second `halvo` started by the browser's scheme handler, and
// sign-out from `halvo logout`. A local socket only this user can open (it sits in a directory
// of mode 0700); one line per connection. Main thread.

#include "common/result.h"

#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QObject>
#include <QUrl>

#include <functional>

namespace halvo::account {

class InstanceRelay : public QObject {
    Q_OBJECT
public:
    using SignOutHandler = std::function<QCoro::Task<void>()>;

    explicit InstanceRelay(QObject *parent = nullptr);

    // $HALVO_INSTANCE_SOCKET, else $XDG_RUNTIME_DIR/halvo/instance.sock, else a per-user path in /tmp.
    static QString defaultSocketPath();
    // Sends the URL to the running instance; fails when none listens.
    static Result<void> handOver(const QString &socketPath, const QUrl &url);
    // Asks the running instance to sign out and waits until it has; fails with Unavailable when
    // none listens, or when it does not answer in time.
    static Result<void> requestSignOut(const QString &socketPath);

    // Becomes the running instance; fails when another one already listens.
    Result<void> listen(const QString &socketPath);
    // What a sign-out request runs; without one, such requests are refused.
    void setSignOutHandler(SignOutHandler handler) { _signOut = std::move(handler); }

signals:
    void callbackReceived(const QUrl &url);

private:
    void onConnection();
    QCoro::Task<void> answerSignOut(QPointer<QLocalSocket> socket);

    QLocalServer _server;
    SignOutHandler _signOut;
};

} // namespace halvo::account
