#pragma once
// The state server's listener and connections. Lives on the state server's thread only.

#include "app/filtercontrol/state_server.h"

#include <QObject>
#include <QTcpServer>

#include <memory>

namespace halvo::filtercontrol::detail {

class StateListener final : public QObject {
    Q_OBJECT
public:
    StateListener(StateServer::Options options, std::shared_ptr<StateStore> store);

    void start();

Q_SIGNALS:
    void listening(quint16 port);
    void bindFailed();

private:
    void acceptPending();
    void serve(QTcpSocket *socket);
    QByteArray answer();

    StateServer::Options _options;
    std::shared_ptr<StateStore> _store;
    QTcpServer *_server = nullptr;
    int _open = 0;
};

} // namespace halvo::filtercontrol::detail
