#pragma once
// Hands sign-in callbacks (halvo://login-callback?…) from a second `halvo` started by the
// browser's scheme handler to the running instance, over a local socket only this user can
// open (the socket sits in a directory of mode 0700). Main thread.

#include "common/result.h"

#include <QLocalServer>
#include <QObject>
#include <QUrl>

namespace halvo::account {

class LoginCallbackRelay : public QObject {
    Q_OBJECT
public:
    explicit LoginCallbackRelay(QObject *parent = nullptr);

    // $HALVO_INSTANCE_SOCKET, else $XDG_RUNTIME_DIR/halvo/instance.sock, else a per-user path in /tmp.
    static QString defaultSocketPath();
    // Sends the URL to the running instance; fails when none listens.
    static Result<void> handOver(const QString &socketPath, const QUrl &url);

    // Becomes the running instance; fails when another one already listens.
    Result<void> listen(const QString &socketPath);

signals:
    void callbackReceived(const QUrl &url);

private:
    void onConnection();
    QLocalServer _server;
};

} // namespace halvo::account
