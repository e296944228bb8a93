#pragma once
// The control socket: a Unix stream socket anyone may connect to (each request is authorised
// by the peer's SO_PEERCRED uid in the handler), many clients at once on the event loop, one
// answer per request line in order. Idle clients and over-long lines are dropped.
// Loop thread only.

#include "common/result.h"
#include "filter/linux/control_handler.h"
#include "filter/linux/event_loop.h"
#include "filter/linux/request_framer.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace halvo::filtersvc {

struct ControlServerOptions {
    std::string socketPath;
    std::chrono::milliseconds idleTimeout{30'000};
    std::size_t maxRequestBytes = kMaxRequestBytes;
    // Anyone may connect: a peer that may only ask `activate` gets short lines, and the number
    // of connections is capped, so no local user can make the root service hoard memory.
    std::size_t maxUnauthorizedRequestBytes = 64 * 1024;
    // Connections of root and allowed users. Root is always served, beyond this too.
    std::size_t maxClients = 64;
    // Peers that may only ask `activate` have slots of their own, so holding them idle locks
    // out no one who controls the filter; each user gets a few of them.
    std::size_t maxUnauthorizedClients = 16;
    std::size_t maxClientsPerUnauthorizedUser = 4;
    // A client stops being read while this much of its answers is unsent: one that sends
    // without reading cannot make the service buffer answers without bound.
    std::size_t maxUnsentBytes = 64 * 1024;
};

class ControlServer {
public:
    ControlServer(EventLoop &loop, ControlHandler &handler, ControlServerOptions options);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    [[nodiscard]] Result<void> listen();
    std::size_t clientCount() const { return _clients.size(); }

private:
    struct Client {
        int fd = -1;
        Peer peer;
        bool authorized = false; // when it connected: decides which slots it holds
        RequestFramer framer;
        std::deque<std::string> lines;
        std::string output;
        bool awaitingAnswer = false;
        bool processing = false;    // processLines is running for this client
        bool lineTooLong = false;   // the last queued line passed the limit
        bool closeAfterOutput = false;
        SteadyTime lastActivity;
    };

    void accept();
    bool hasSlotFor(const Peer &peer, bool authorized) const;
    void onClientEvent(std::uint64_t id, std::uint32_t events);
    void receive(std::uint64_t id, Client &client);
    void processLines(std::uint64_t id);
    std::size_t lineLimitFor(const Peer &peer);
    void send(std::uint64_t id, std::string line);
    void flush(std::uint64_t id);
    bool wantsInput(const Client &client) const;
    void updateInterest(Client &client);
    void close(std::uint64_t id);
    void closeIdle(SteadyTime now);
    std::optional<SteadyTime> nextIdleDeadline() const;

    EventLoop &_loop;
    ControlHandler &_handler;
    ControlServerOptions _options;
    int _listenFd = -1;
    std::uint64_t _nextId = 1;
    std::map<std::uint64_t, std::unique_ptr<Client>> _clients;
    std::uint64_t _refusedConnections = 0;
    SteadyTime _lastRefusalReport{};
};

} // namespace halvo::filtersvc
