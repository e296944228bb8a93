#pragma once
// The state server's listening socket and connections. Lives on the state server's thread
// only. Accepts by itself, so that at the connection limit new clients can be left waiting in
// the kernel's accept queue rather than be taken and dropped.

#include "app/filtercontrol/state_server.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <vector>

namespace halvo::filtercontrol::detail {

class StateConnection;

class StateListener final : public QObject {
    Q_OBJECT
public:
    StateListener(StateServer::Options options, std::shared_ptr<StateStore> store);
    ~StateListener() override;

    void start();

Q_SIGNALS:
    void listening(quint16 port);
    void bindFailed();

private:
    void acceptPending();
    bool makeRoom();
    void connectionClosed(StateConnection *connection);
    QByteArray answer();

    StateServer::Options _options;
    std::shared_ptr<StateStore> _store;
    int _descriptor = -1;
    std::unique_ptr<QSocketNotifier> _acceptable;
    QTimer _retryAccept; // at the limit: when the oldest idle connection may be closed
    std::vector<StateConnection *> _connections; // oldest first
};

} // namespace halvo::filtercontrol::detail
