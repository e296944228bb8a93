/*
 * Serves the control protocol on a Unix stream socket through the event loop. listen() binds the
 * socket, opens it to all local users and registers the accept handler and an idle timer; accept()
 * admits peers within per-kind connection limits and keeps each client under an id. Each client
 * passes through receive (bytes into framed lines), processLines (one request at a time to the
 * handler) and send and flush (buffered answers), and updateInterest re-arms EPOLLIN or EPOLLOUT
 * from that state. Clients are looked up again by id after any call that can close them, since
 * close() erases the Client.
 */
#include "filter/linux/control_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvo::filtersvc {

ControlServer::ControlServer(EventLoop &loop, ControlHandler &handler, ControlServerOptions options)
    : _loop(loop), _handler(handler), _options(std::move(options))
{
}

// close() erases from _clients, so the loop takes begin() afresh each time instead of iterating.
ControlServer::~ControlServer()
{
    while (!_clients.empty())
        close(_clients.begin()->first);
    // The listen socket is unwatched, closed and its file removed only when listen() got as far as
    // creating a descriptor.
    if (_listenFd >= 0) {
        _loop.unwatch(_listenFd);
        ::close(_listenFd);
        ::unlink(_options.socketPath.c_str());
    }
}

Result<void> ControlServer::listen()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path of exactly sizeof sun_path bytes is
    // refused.
    if (_options.socketPath.size() >= sizeof address.sun_path)
        return fail(ErrorCode::InvalidInput, "socket path too long: " + _options.socketPath);
    std::memcpy(address.sun_path, _options.socketPath.c_str(), _options.socketPath.size() + 1);

    // A socket file left by a killed run would make bind fail; never remove anything else.
    struct stat existing{};
    // lstat, not stat: a symlink at the path is seen as a link, fails S_ISSOCK and is left in
    // place.
    if (::lstat(_options.socketPath.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return fail(ErrorCode::InvalidInput, _options.socketPath + " exists and is not a socket");
        ::unlink(_options.socketPath.c_str());
    }
    _listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_listenFd < 0)
        return fail(ErrorCode::Io, std::string("socket: ") + std::strerror(errno));
    // bind creates the socket file with permissions cut down by the umask; the chmod below widens
    // them.
    if (::bind(_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return fail(ErrorCode::Io, "bind " + _options.socketPath + ": " + std::strerror(errno));
    // Every local user may ask (activate is open to all); the handler checks who asks.
    if (::chmod(_options.socketPath.c_str(), 0666) != 0)
        return fail(ErrorCode::Io, "chmod " + _options.socketPath + ": " + std::strerror(errno));
    if (::listen(_listenFd, 64) != 0)
        return fail(ErrorCode::Io, std::string("listen: ") + std::strerror(errno));
    if (auto watched = _loop.watch(_listenFd, EPOLLIN, [this](std::uint32_t) { accept(); }); !watched)
        return watched;
    // Registers a timer whose next time comes from nextIdleDeadline and whose action is closeIdle.
    _loop.addTimer([this] { return nextIdleDeadline(); }, [this](SteadyTime now) { closeIdle(now); });
    return {};
}

void ControlServer::accept()
{
    // A few per turn of the loop: a user connecting in a tight loop must not keep the verdict
    // loop from its packets (epoll reports the rest on the next turn).
    constexpr int kAcceptsPerTurn = 16;
    for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
        // The peer address is not needed; who connected comes from SO_PEERCRED below.
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // EAGAIN means no connection is waiting; EINTR also ends this turn, and epoll reports
            // any remaining connection on the next one.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::cerr << "halvo-filter: accept: " << std::strerror(errno) << '\n';
            return;
        }
        ucred credentials{};
        socklen_t length = sizeof credentials;
        // SO_PEERCRED gives the uid and pid of the process that connected, as of connect time.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            std::cerr << "halvo-filter: SO_PEERCRED: " << std::strerror(errno) << '\n';
            ::close(fd);
            continue;
        }
        const Peer peer{credentials.uid, credentials.pid};
        // Authorization here only chooses which slot limit applies; the handler still checks it on
        // every request.
        const bool authorized = _handler.isAuthorized(peer);
        if (!hasSlotFor(peer, authorized)) {
            ::close(fd);
            // One line now and then: a user reconnecting in a loop must not flood the log.
            const SteadyTime now = std::chrono::steady_clock::now();
            ++_refusedConnections;
            // At most one report per 10 s; the count covers every refusal since the last report,
            // from any uid.
            if (now - _lastRefusalReport >= std::chrono::seconds(10)) {
                std::cerr << "halvo-filter: too many control connections from uid " << peer.uid << "; refused "
                          << _refusedConnections << " connection(s)\n";
                _refusedConnections = 0;
                _lastRefusalReport = now;
            }
            continue;
        }
        // Ids are never reused, so a late answer for a closed client cannot reach a new client
        // that got the same descriptor.
        const std::uint64_t id = _nextId++;
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->peer = peer;
        client->authorized = authorized;
        // The line limit follows authorization at accept time and is refreshed after each answer.
        client->framer = RequestFramer(lineLimitFor(client->peer));
        client->lastActivity = std::chrono::steady_clock::now();
        if (auto watched = _loop.watch(fd, EPOLLIN, [this, id](std::uint32_t events) { onClientEvent(id, events); });
            !watched) {
            std::cerr << "halvo-filter: " << watched.error().detail << '\n';
            ::close(fd);
            continue;
        }
        _clients.emplace(id, std::move(client));
    }
}

// Root always gets a slot. Authorized peers share maxClients; unauthorized peers share
// maxUnauthorizedClients, and each unauthorized uid may hold at most
// maxClientsPerUnauthorizedUser. Example: with limits 8 and 2, a third connection from one
// unauthorized uid is refused even while only two clients are open.
bool ControlServer::hasSlotFor(const Peer &peer, bool authorized) const
{
    if (peer.uid == 0)
        return true;
    std::size_t sameKind = 0;
    std::size_t sameUser = 0;
    for (const auto &[id, client] : _clients) {
        if (client->authorized != authorized)
            continue;
        ++sameKind;
        sameUser += client->peer.uid == peer.uid;
    }
    if (authorized)
        return sameKind < _options.maxClients;
    return sameKind < _options.maxUnauthorizedClients && sameUser < _options.maxClientsPerUnauthorizedUser;
}

void ControlServer::onClientEvent(std::uint64_t id, std::uint32_t events)
{
    auto it = _clients.find(id);
    if (it == _clients.end())
        return;
    // Pending output is flushed first; flush can close the client, so it is looked up again.
    if (events & EPOLLOUT) {
        flush(id);
        it = _clients.find(id);
        if (it == _clients.end())
            return;
    }
    Client &client = *it->second;
    // A hang-up while input is still wanted falls through to receive, where recv returns 0 or an
    // error and closes the client.
    if ((events & (EPOLLHUP | EPOLLERR)) && !wantsInput(client)) {
        // Gone both ways: nobody will read the answers, and a hang-up left unread would be
        // reported on every turn.
        return close(id);
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && wantsInput(client)) {
        receive(id, client);
        if (!_clients.count(id))
            return;
    }
    // Runs after every event, so lines queued earlier resume once output drops below
    // maxUnsentBytes.
    processLines(id);
    if (auto found = _clients.find(id); found != _clients.end())
        updateInterest(*found->second);
}

// One read per event: epoll reports the rest on the next turn, so a client that sends a lot
// takes its turn with the others instead of being drained in one go.
void ControlServer::receive(std::uint64_t id, Client &client)
{
    char buffer[65536];
    ssize_t n;
    do {
        n = ::recv(client.fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    // Nothing to read after all: the client stays open.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        // The peer is gone; answers still owed to it are dropped when they come.
        return close(id);
    }
    client.lastActivity = std::chrono::steady_clock::now();
    std::vector<std::string> lines;
    // The framer splits the chunk into complete lines and keeps any partial tail; false means the
    // current line passed the limit.
    const bool withinLimit = client.framer.receive(std::string_view(buffer, std::size_t(n)), lines);
    for (std::string &line : lines)
        client.lines.push_back(std::move(line));
    if (!withinLimit) {
        // Earlier complete requests are still answered, in order, before this one.
        client.lines.push_back({});
        client.lineTooLong = true;
    }
}

// Iterative: most answers come back inside handle(), and calling back into this function from
// there would nest one stack frame per pipelined request.
void ControlServer::processLines(std::uint64_t id)
{
    auto it = _clients.find(id);
    // The processing flag turns a nested call from inside handle() (through an answer callback)
    // into a no-op; the loop already running picks up the next line.
    if (it == _clients.end() || it->second->processing)
        return;
    it->second->processing = true;
    for (;;) {
        it = _clients.find(id);
        if (it == _clients.end())
            return;
        Client &client = *it->second;
        // Stops while an answer is owed, when the queue is empty, when the client is closing, or
        // when unsent output has reached maxUnsentBytes, so a client that does not read cannot
        // make answers pile up.
        if (client.awaitingAnswer || client.lines.empty() || client.closeAfterOutput
            || client.output.size() >= _options.maxUnsentBytes) {
            client.processing = false;
            return;
        }
        std::string line = std::move(client.lines.front());
        client.lines.pop_front();
        // The too-long placeholder is always the last queued line, because receive is not called
        // again once lineTooLong stops input.
        if (client.lineTooLong && client.lines.empty()) {
            client.processing = false;
            // closeAfterOutput is set before send, so the flush closes the connection once the
            // error line is written.
            client.closeAfterOutput = true;
            send(id, ControlHandler::errorAnswer("requestTooLong", "the request line passed the limit of "
                                                                       + std::to_string(client.framer.limit())
                                                                       + " bytes; closing the connection"));
            return;
        }
        client.awaitingAnswer = true;
        // If handle answers inside this call, processing is still true and this loop goes on; if
        // it answers later (a queued save), the callback restarts processing itself.
        _handler.handle(line, client.peer, [this, id](std::string answer) {
            auto found = _clients.find(id);
            if (found == _clients.end())
                return;
            Client &answered = *found->second;
            answered.awaitingAnswer = false;
            // A user allowed meanwhile (activate → approval → activate) may now send a long list.
            answered.framer.setLimit(lineLimitFor(answered.peer));
            const bool later = !answered.processing;
            send(id, std::move(answer));
            // An answer that comes later (save) resumes the client's queue.
            if (later) {
                processLines(id);
                if (auto again = _clients.find(id); again != _clients.end())
                    updateInterest(*again->second);
            }
        });
    }
}

// Unauthorized peers get the smaller of the two limits, so their limit never exceeds
// maxRequestBytes.
std::size_t ControlServer::lineLimitFor(const Peer &peer)
{
    return _handler.isAuthorized(peer) ? _options.maxRequestBytes
                                       : std::min(_options.maxRequestBytes, _options.maxUnauthorizedRequestBytes);
}

void ControlServer::send(std::uint64_t id, std::string line)
{
    auto it = _clients.find(id);
    if (it == _clients.end())
        return;
    Client &client = *it->second;
    // Answers are appended even past maxUnsentBytes; that limit only stops new requests from being
    // taken.
    client.output += line;
    client.output += '\n';
    // Sending counts as activity, so a client that waited on a slow answer is not closed as idle
    // right after it.
    client.lastActivity = std::chrono::steady_clock::now();
    flush(id);
}

void ControlServer::flush(std::uint64_t id)
{
    auto it = _clients.find(id);
    if (it == _clients.end())
        return;
    Client &client = *it->second;
    // Writes until the buffer empties or the socket would block; MSG_NOSIGNAL turns a write to a
    // closed peer into EPIPE instead of SIGPIPE.
    while (!client.output.empty()) {
        const ssize_t n = ::send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // Any other send error drops queued output and requests and marks the client for
            // closing.
            client.output.clear();
            client.lines.clear();
            client.closeAfterOutput = true;
            break;
        }
        client.output.erase(0, std::size_t(n));
    }
    // A client still owed an answer stays open; the send of that answer flushes again and closes
    // it then.
    if (client.output.empty() && client.closeAfterOutput && !client.awaitingAnswer)
        return close(id);
    updateInterest(client);
}

bool ControlServer::wantsInput(const Client &client) const
{
    // Input is read only while nothing is queued, no answer is owed, output is below the limit and
    // the client is not closing, so reading pauses while any request is still in progress.
    return !client.closeAfterOutput && !client.lineTooLong && !client.awaitingAnswer && client.lines.empty()
        && client.output.size() < _options.maxUnsentBytes;
}

void ControlServer::updateInterest(Client &client)
{
    // EPOLLOUT only while output waits, so a writable socket does not wake the loop on every turn.
    const std::uint32_t events = (wantsInput(client) ? std::uint32_t(EPOLLIN) : 0u)
        | (client.output.empty() ? 0u : std::uint32_t(EPOLLOUT));
    _loop.modify(client.fd, events);
}

void ControlServer::close(std::uint64_t id)
{
    auto it = _clients.find(id);
    if (it == _clients.end())
        return;
    // Unwatched before closing, because once closed the descriptor number can be handed out again
    // by the next accept.
    _loop.unwatch(it->second->fd);
    ::close(it->second->fd);
    _clients.erase(it);
}

std::optional<SteadyTime> ControlServer::nextIdleDeadline() const
{
    std::optional<SteadyTime> next;
    for (const auto &[id, client] : _clients) {
        // Clients owed an answer, such as a save in progress, are exempt from the idle timeout.
        if (client->awaitingAnswer)
            continue;
        // Example: last activity at 100 s with a 60 s idleTimeout gives a deadline of 160 s; the
        // earliest deadline over all clients is returned, or nothing when none qualifies.
        const SteadyTime deadline = client->lastActivity + _options.idleTimeout;
        if (!next || deadline < *next)
            next = deadline;
    }
    return next;
}

void ControlServer::closeIdle(SteadyTime now)
{
    // Ids are collected first because close() erases from _clients, which would invalidate the
    // iteration.
    std::vector<std::uint64_t> idle;
    for (const auto &[id, client] : _clients) {
        if (!client->awaitingAnswer && client->lastActivity + _options.idleTimeout <= now)
            idle.push_back(id);
    }
    for (std::uint64_t id : idle)
        close(id);
}

} // namespace halvo::filtersvc
