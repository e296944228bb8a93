#include "app/filtercontrol/state_listener.h"

#include "app/filtercontrol/state_answer.h"
#include "app/filtercontrol/state_connection.h"
#include "app/filtercontrol/state_log.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvo::filtercontrol::detail {
namespace {

// Time a client gets to read the answer and close before the connection is dropped.
constexpr std::chrono::milliseconds kLinger{2'000};
// A burst of browser tabs must not be refused while earlier connections are served.
constexpr int kBacklog = 1024;
// After an accept failed for want of descriptors or memory, the next try waits this long.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// A listening TCP socket on the address and port (0: any free port), or -1 with errno set.
int listenOn(const QHostAddress &address, quint16 port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    const int descriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    const int reuse = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&storage), length) != 0
        || ::listen(descriptor, kBacklog) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

bool hasPendingConnection(int listening)
{
    pollfd ready{listening, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

quint16 boundPort(int descriptor)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return 0;
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
}

} // namespace

StateListener::StateListener(StateServer::Options options, std::shared_ptr<StateStore> store)
    : _options(std::move(options)), _store(std::move(store)), _retryAccept(this)
{
    // A child, so that it moves to the server's thread with the listener.
    _retryAccept.setSingleShot(true);
    connect(&_retryAccept, &QTimer::timeout, this, &StateListener::acceptPending);
}

StateListener::~StateListener()
{
    _acceptable.reset();
    if (_descriptor >= 0)
        ::close(_descriptor);
}

void StateListener::start()
{
    if (_descriptor >= 0)
        return;
    const int descriptor = listenOn(_options.address, _options.port);
    if (descriptor < 0) {
        qCWarning(stateServerLog, "Could not bind state server to port %hu", _options.port);
        Q_EMIT bindFailed();
        return;
    }
    _descriptor = descriptor;
    _acceptable = std::make_unique<QSocketNotifier>(_descriptor, QSocketNotifier::Read);
    connect(_acceptable.get(), &QSocketNotifier::activated, this, &StateListener::acceptPending);
    const quint16 port = boundPort(_descriptor);
    qCInfo(stateServerLog, "State server listening on 127.0.0.1:%hu", port);
    Q_EMIT listening(port);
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

void StateListener::acceptPending()
{
    for (;;) {
        if (int(_connections.size()) >= _options.maxConnections) {
            // Room is made for a client that waits, not ahead of time.
            if (!hasPendingConnection(_descriptor)) {
                _acceptable->setEnabled(true);
                return;
            }
            if (!makeRoom()) {
                // The rest wait in the kernel's queue until a connection closes or may be closed.
                _acceptable->setEnabled(false);
                return;
            }
        }
        const int descriptor = ::accept4(_descriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                _acceptable->setEnabled(true);
                return;
            }
            qCWarning(stateServerLog, "State server cannot accept a connection: %s", std::strerror(errno));
            _acceptable->setEnabled(false);
            _retryAccept.start(kAcceptBackoff);
            return;
        }
        auto *connection = new StateConnection(descriptor, [this] { return answer(); },
                                               {_options.idleTimeout, kLinger}, this);
        _connections.push_back(connection);
        connect(connection, &StateConnection::closed, this,
                [this, connection] { connectionClosed(connection); });
    }
}

// Closes the oldest connection that has been idle long enough and loses nothing by closing
// (requests already waiting on it are answered first). Otherwise arms the retry for when the
// first idle one will have waited long enough.
bool StateListener::makeRoom()
{
    std::optional<std::chrono::milliseconds> soonest;
    for (StateConnection *connection : std::vector(_connections)) {
        if (!connection->isIdle())
            continue;
        const auto idle = connection->idleFor();
        if (idle >= _options.idleUnderPressure) {
            connection->close();
            return true;
        }
        soonest = std::min(soonest.value_or(_options.idleUnderPressure), _options.idleUnderPressure - idle);
    }
    // Answering a waiting request may have closed its connection already.
    if (int(_connections.size()) < _options.maxConnections)
        return true;
    if (soonest)
        _retryAccept.start(*soonest);
    return false;
}

void StateListener::connectionClosed(StateConnection *connection)
{
    std::erase(_connections, connection);
    if (_acceptable && !_acceptable->isEnabled() && !_retryAccept.isActive())
        _acceptable->setEnabled(true);
}

} // namespace halvo::filtercontrol::detail
