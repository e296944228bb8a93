#include "app/filtercontrol/state_listener.h"

#include "app/filtercontrol/state_answer.h"
#include "app/filtercontrol/state_log.h"

#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace halvo::filtercontrol::detail {
namespace {

constexpr qint64 kMaxReceive = 8192;
// Time a client gets to read the answer and close before the connection is dropped.
constexpr std::chrono::milliseconds kLinger{2'000};

} // namespace

StateListener::StateListener(StateServer::Options options, std::shared_ptr<StateStore> store)
    : _options(std::move(options)), _store(std::move(store))
{
}

void StateListener::start()
{
    if (_server)
        return;
    auto *server = new QTcpServer(this);
    // A burst of browser tabs must not be refused while earlier connections are served.
    server->setListenBacklogSize(1024);
    if (!server->listen(_options.address, _options.port)) {
        qCWarning(stateServerLog, "Could not bind state server to port %hu", _options.port);
        delete server;
        Q_EMIT bindFailed();
        return;
    }
    _server = server;
    connect(_server, &QTcpServer::newConnection, this, &StateListener::acceptPending);
    qCInfo(stateServerLog, "State server listening on 127.0.0.1:%hu", _server->serverPort());
    Q_EMIT listening(_server->serverPort());
}

// Connections beyond the limit stay in QTcpServer's pending list, which stops accepting once
// it is full, so the rest wait in the kernel's backlog until a slot frees.
void StateListener::acceptPending()
{
    while (_open < _options.maxConnections && _server->hasPendingConnections())
        serve(_server->nextPendingConnection());
}

QByteArray StateListener::answer()
{
    bool active = false;
    QStringList domains;
    {
        QMutexLocker locker(&_store->lock);
        _store->lastContact = QDateTime::currentDateTimeUtc();
        active = _store->active;
        domains = _store->domains;
    }
    return stateAnswer(stateBody(active, domains));
}

void StateListener::serve(QTcpSocket *socket)
{
    ++_open;
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    auto answered = std::make_shared<bool>(false);

    auto receive = [this, socket, answered, timer] {
        if (*answered) {
            socket->readAll(); // draining what the client still sends after its answer
            return;
        }
        socket->read(kMaxReceive); // never parsed: any request gets the same answer
        *answered = true;
        socket->write(answer());
        timer->start(kLinger);
    };
    connect(socket, &QTcpSocket::readyRead, socket, receive);
    // Half-close once the answer is out, then keep reading until the client closes: closing
    // with unread input would make the kernel reset the connection and could destroy the
    // answer before the client has read it.
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    });
    auto finished = std::make_shared<bool>(false);
    auto finish = [this, socket, finished] {
        if (*finished)
            return;
        *finished = true;
        socket->deleteLater();
        --_open;
        acceptPending();
    };
    connect(timer, &QTimer::timeout, socket, [socket, finish] {
        socket->abort();
        finish();
    });
    connect(socket, &QTcpSocket::disconnected, this, finish);
    timer->start(_options.idleTimeout);
    // A socket that waited in QTcpServer's pending list may have buffered its request already,
    // and its readyRead went out before anyone listened.
    if (socket->bytesAvailable() > 0)
        receive();
}

} // namespace halvo::filtercontrol::detail
