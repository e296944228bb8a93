/*
 * Owns the server's thread and the listener moved onto it; public calls from any thread either
 * queue work to the listener or touch the shared store under its lock. Destruction quits and waits
 * for the thread, whose finished signal deletes the listener and, as its children, every
 * connection.
 */
#include "app/filtercontrol/state_server.h"

#include "app/filtercontrol/state_listener.h"
#include "app/filtercontrol/state_log.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace halvo::filtercontrol {

Q_LOGGING_CATEGORY(stateServerLog, "pemra.Halvo.HalvoMac.state-server")

StateServer::StateServer(Options options, QObject *parent)
    : QObject(parent), _store(std::make_shared<detail::StateStore>())
{
    _thread.setObjectName(QStringLiteral("pemra.Halvo.HalvoMac.stateserver"));
    _listener = new detail::StateListener(options, _store);
    _listener->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, _listener, &QObject::deleteLater);
    // Direct, so the signal is re-emitted on the server's thread without passing through this
    // object's thread.
    connect(_listener, &detail::StateListener::listening, this, &StateServer::listening,
            Qt::DirectConnection);
    connect(_listener, &detail::StateListener::bindFailed, this, &StateServer::bindFailed,
            Qt::DirectConnection);
    _thread.start();
}

StateServer::~StateServer()
{
    _thread.quit();
    _thread.wait();
}

StateServer &StateServer::shared()
{
    // Built once, with C++'s thread-safe static initialization, and never deleted, so its thread
    // runs until the process ends.
    static auto *server = [] {
        Options options;
        options.port = portFromEnvironment();
        return new StateServer(options);
    }();
    return *server;
}

quint16 StateServer::portFromEnvironment()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("HALVO_STATE_PORT", &ok);
    // For "abc" ok is false, and "70000" and "0" fall outside the range; each gives kDefaultPort,
    // so the environment cannot ask for a random port.
    if (!ok || port <= 0 || port > 65535)
        return kDefaultPort;
    return static_cast<quint16>(port);
}

void StateServer::start()
{
    // Queued, so the socket and its notifier are created on the server's thread, where they are
    // used.
    QMetaObject::invokeMethod(_listener, &detail::StateListener::start, Qt::QueuedConnection);
}

void StateServer::update(bool active, const QStringList &domains)
{
    // Held only while copying; answer() takes the same lock and copies out before building any
    // bytes.
    QMutexLocker locker(&_store->lock);
    _store->active = active;
    _store->domains = domains;
}

std::optional<QDateTime> StateServer::lastContact() const
{
    QMutexLocker locker(&_store->lock);
    return _store->lastContact;
}

} // namespace halvo::filtercontrol
