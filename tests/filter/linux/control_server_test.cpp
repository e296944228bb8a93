// The control server over a real Unix socket in a temporary directory, with the real handler
// and in-memory fakes behind it.

#include "filter/linux/control_server.h"

#include "filter/linux/fakes/fake_allowed_users.h"
#include "filter/linux/fakes/fake_configuration_store.h"
#include "filter/linux/fakes/fake_filter_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halvo::filtersvc {
namespace {

using namespace std::chrono_literals;

// SetUp puts only kAllowedUid in the fake allowed-users list. kStrangerUid and kStrangerUid - 2
// act as two distinct unauthorised users.
constexpr uid_t kAllowedUid = 65533;
constexpr uid_t kStrangerUid = 65534;

// Every test gets a fresh temporary directory and a server listening on control.sock inside it. An
// event loop runs that server on a background thread. The limits given in SetUp are the numbers
// the tests check against: 1024-byte lines (100 for unauthorised peers), 4 clients, 3 unauthorised
// clients, and 2 per unauthorised user.
class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-ctl-XXXXXX").string();
        _directory = ::mkdtemp(pattern.data());
        ::chmod(_directory.c_str(), 0755); // other users connect too
        _socketPath = _directory + "/control.sock";
        _users.uids = {kAllowedUid};
        // TearDown stops the loop through this eventfd. Writing to it wakes the watch below, and
        // the watch calls stop() from within the loop's own thread.
        _stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_TRUE(_loop.watch(_stopFd, EPOLLIN, [this](std::uint32_t) { _loop.stop(); }));
        // The server and its socket are set up fully before the loop thread starts, so no other
        // thread runs the loop during this setup.
        _server = std::make_unique<ControlServer>(
            _loop, _handler, ControlServerOptions{.socketPath = _socketPath, .idleTimeout = idleTimeout(),
                                                  .maxRequestBytes = 1024, .maxUnauthorizedRequestBytes = 100,
                                                  .maxClients = 4, .maxUnauthorizedClients = 3,
                                                  .maxClientsPerUnauthorizedUser = 2});
        ASSERT_TRUE(_server->listen());
        _thread = std::thread([this] { _loop.run(); });
    }
    // This is called from SetUp, not from the constructor, so an override in a derived fixture
    // takes effect. 300 ms lets anIdleClientIsClosed finish well within its 2 s wait.
    virtual std::chrono::milliseconds idleTimeout() const { return 300ms; }
    void TearDown() override
    {
        // The loop is stopped and its thread joined before the server is destroyed, so the loop
        // thread cannot be dispatching to a server that is already gone.
        const std::uint64_t one = 1;
        (void)::write(_stopFd, &one, sizeof one);
        _thread.join();
        _server.reset();
        ::close(_stopFd);
        std::filesystem::remove_all(_directory);
    }

    // A failed connect is recorded as a test failure, but the descriptor is still returned.
    // snprintf truncates a path that is too long rather than writing past sun_path.
    int connectClient()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", _socketPath.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        return fd;
    }
    static void sendAll(int fd, const std::string &bytes)
    {
        std::size_t sent = 0;
        // send may accept only part of the buffer, hence the loop. MSG_NOSIGNAL makes writing to a
        // closed peer return an error instead of raising SIGPIPE. Any error simply ends sending,
        // and the test then sees it through the answers.
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += std::size_t(n);
        }
    }
    // Reads until `lines` newlines or the peer closes; bounded by a 5 s wait.
    static std::string readLines(int fd, int lines, bool *closed = nullptr)
    {
        std::string data;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The loop ends once enough lines have arrived, the deadline passes, or the peer closes.
        // The 100 ms poll means the deadline is checked at least that often. One recv may bring
        // more than `lines` lines, and all of them are returned.
        while (std::count(data.begin(), data.end(), '\n') < lines && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            data.append(buffer, std::size_t(n));
        }
        return data;
    }
    // Returns true only if the socket becomes readable within `wait` and a one-byte non-blocking
    // recv gives 0 or an error. If data arrives instead, it counts as still open, and that byte is
    // consumed.
    static bool closedWithin(int fd, std::chrono::milliseconds wait)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(wait.count())) <= 0)
            return false;
        char byte;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

    // Sends `line` as `uid` from a child process; returns the answer line.
    std::string askAs(uid_t uid, const std::string &line)
    {
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            // The group id is set to the same number as the uid. It is changed first, because once
            // the uid is dropped the process can no longer change its group. This needs root. Exit
            // code 3 means the switch failed, and the parent then reads an empty answer.
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(3);
            const int fd = connectClient();
            sendAll(fd, line + "\n");
            const std::string answer = readLines(fd, 1);
            (void)!::write(pipeFds[1], answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string answer;
        char buffer[4096];
        // The parent closed its own copy of the write end, so read returns end of file once the
        // child exits. The loop therefore collects everything the child wrote.
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            answer.append(buffer, std::size_t(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return answer;
    }

    // A child that opens `count` connections as `uid`, each answered or refused, and keeps them
    // open until release(); answered() says how many were served.
    struct HeldConnections {
        pid_t pid = -1;
        int report = -1;
        int release = -1;
        int answered()
        {
            char count = 0;
            // Blocks until the child reports. Gives -1 if the pipe closes without a byte, for
            // instance when the child could not switch user.
            return ::read(report, &count, 1) == 1 ? count : -1;
        }
        void end()
        {
            // A byte, not EOF: children forked later hold copies of this pipe's write end.
            (void)!::write(release, "x", 1);
            ::close(release);
            ::close(report);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    };
    HeldConnections holdConnectionsAs(uid_t uid, int count)
    {
        int reportFds[2], releaseFds[2];
        EXPECT_EQ(::pipe(reportFds), 0);
        EXPECT_EQ(::pipe(releaseFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(reportFds[0]);
            ::close(releaseFds[1]);
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(3);
            std::vector<int> fds;
            char answered = 0;
            // A connection counts as answered only if its first reply line contains "ok":true. A
            // refused connection, or one that got no reply, adds 0.
            for (int i = 0; i < count; ++i) {
                fds.push_back(connectClient());
                sendAll(fds.back(), "{\"request\":\"activate\"}\n");
                answered += readLines(fds.back(), 1).find("\"ok\":true") != std::string::npos;
            }
            (void)!::write(reportFds[1], &answered, 1);
            char byte;
            (void)!::read(releaseFds[0], &byte, 1);
            ::_exit(0);
        }
        ::close(reportFds[1]);
        ::close(releaseFds[0]);
        return {child, reportFds[0], releaseFds[1]};
    }

    FakeConfigurationStore _store;
    FakeAllowedUsers _users;
    FakeFilterHost _host;
    // Members are initialised in declaration order. The store, users and host are declared above
    // the handler, so they already exist when the handler is built from them.
    ControlHandler _handler{_store, _users, _host};
    EventLoop _loop;
    std::unique_ptr<ControlServer> _server;
    std::thread _thread;
    std::string _directory;
    std::string _socketPath;
    int _stopFd = -1;
};

// The first client's second request is split across two sends. In between, the second client must
// be answered, so a partial line from one client does not hold up another. The first client's two
// answers must then arrive in the order the requests were sent.
TEST_F(ControlServerTest, answersEachRequestOfEachClientInOrder)
{
    const int first = connectClient();
    const int second = connectClient();
    sendAll(first, "{\"request\":\"activate\"}\n{\"request\":\"lo");
    sendAll(second, "{\"request\":\"load\"}\n");
    // The comparison is byte for byte, so the key order and spacing of the JSON answer are part of
    // what is checked.
    EXPECT_EQ(readLines(second, 1), "{\"configuration\":null,\"ok\":true}\n");
    sendAll(first, "ad\"}\n");
    EXPECT_EQ(readLines(first, 2), "{\"ok\":true,\"result\":\"completed\"}\n{\"configuration\":null,\"ok\":true}\n");
    ::close(first);
    ::close(second);
}

TEST_F(ControlServerTest, thousandsOfPipelinedRequestsAreAnsweredInOrder)
{
    // Answered inside the handler, each request once nested a call per line: 20,000 of them in
    // one write overflowed the loop's stack.
    constexpr int kRequests = 20'000;
    // 20,000 lines of 23 bytes each, about 460 KB in all.
    std::string requests;
    for (int i = 0; i < kRequests; ++i)
        requests += "{\"request\":\"activate\"}\n";
    const int fd = connectClient();
    // Writing happens on its own thread while this thread reads the answers. A single thread would
    // block in send once the socket buffers filled with answers nobody was reading.
    std::thread writer([&] { sendAll(fd, requests); });
    const std::string answers = readLines(fd, kRequests);
    writer.join();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), kRequests);
    EXPECT_EQ(answers.find("\"ok\":false"), std::string::npos);
    // A fresh connection must still be served afterwards, which shows the loop survived the burst.
    const int other = connectClient();
    sendAll(other, "{\"request\":\"load\"}\n");
    EXPECT_EQ(readLines(other, 1), "{\"configuration\":null,\"ok\":true}\n");
    ::close(fd);
    ::close(other);
}

TEST_F(ControlServerTest, aClientThatNeverReadsStopsBeingReadWhileOthersAreServed)
{
    const int greedy = connectClient();
    ::fcntl(greedy, F_SETFL, O_NONBLOCK);
    const std::string request = "{\"request\":\"activate\"}\n";
    std::string chunk;
    // Each request is 23 bytes, so 2850 of them make a chunk of 65,550 bytes.
    while (chunk.size() < 64 * 1024)
        chunk += request;
    // The service stops reading once its unsent answers pass the bound, so the socket's
    // buffers fill and the writes block; before, every line was answered into memory.
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Sending stops after 64 MiB or 10 s, whichever comes first. The check below requires that
    // less than 8 MiB was accepted.
    while (sent < (std::size_t(64) << 20) && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::send(greedy, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (errno != EAGAIN)
            break; // closed as idle once it was no longer read
        pollfd p{greedy, POLLOUT, 0};
        // If the socket does not become writable within 500 ms, the service is taken to have
        // stopped reading this client.
        if (::poll(&p, 1, 500) == 0)
            break; // stays blocked: the service no longer reads
    }
    EXPECT_LT(sent, std::size_t(8) << 20) << sent << " bytes were taken from a client that reads nothing";
    const int other = connectClient();
    sendAll(other, "{\"request\":\"load\"}\n");
    EXPECT_EQ(readLines(other, 1), "{\"configuration\":null,\"ok\":true}\n");
    ::close(greedy);
    ::close(other);
}

// Connections held open for the whole test.
class ControlServerSlotsTest : public ControlServerTest {
protected:
    // 60 s, so no held connection is closed as idle during the test. A slot freed that way would
    // change the counts the test expects.
    std::chrono::milliseconds idleTimeout() const override { return 60s; }
};

TEST_F(ControlServerSlotsTest, idleConnectionsOfOtherUsersLockOutNoOneWhoControlsTheFilter)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to speak as other users";
    HeldConnections stranger = holdConnectionsAs(kStrangerUid, 10);
    // The stranger asks for 10 connections but gets 2, the per-user limit for unauthorised users.
    EXPECT_EQ(stranger.answered(), 2) << "one user gets its share of the unauthorised slots";
    HeldConnections another = holdConnectionsAs(kStrangerUid - 2, 10);
    // A second unauthorised user gets the 1 slot that remains of the 3 shared unauthorised ones.
    EXPECT_EQ(another.answered(), 1) << "the unauthorised slots are shared";
    EXPECT_NE(askAs(kAllowedUid, "{\"request\":\"status\"}").find("\"counters\""), std::string::npos);
    EXPECT_NE(askAs(0, "{\"request\":\"status\"}").find("\"counters\""), std::string::npos);
    // The allowed user holds 6 connections, and 4 of them are answered, matching the maxClients
    // figure.
    HeldConnections allowed = holdConnectionsAs(kAllowedUid, 6);
    EXPECT_EQ(allowed.answered(), 4);
    EXPECT_NE(askAs(0, "{\"request\":\"status\"}").find("\"counters\""), std::string::npos)
        << "root is served even when every slot is taken";
    // Each child is released and reaped. Every release is a byte rather than end of file, so
    // copies of the pipes held by children forked later do not matter.
    for (HeldConnections *held : {&stranger, &another, &allowed})
        held->end();
}

TEST_F(ControlServerTest, anOverlongLineIsRefusedAndClosesTheConnection)
{
    const int fd = connectClient();
    // 2000 bytes with no newline exceed the 1024-byte limit. The activate request in front of them
    // is still answered first.
    sendAll(fd, "{\"request\":\"activate\"}\n" + std::string(2000, 'x'));
    bool closed = false;
    // Three lines are asked for, but only two ever come, so readLines keeps reading until the
    // server closes and then sets `closed`.
    const std::string answers = readLines(fd, 3, &closed);
    EXPECT_NE(answers.find("\"result\":\"completed\""), std::string::npos);
    EXPECT_NE(answers.find("\"code\":\"requestTooLong\""), std::string::npos);
    EXPECT_TRUE(closed);
    ::close(fd);
}

TEST_F(ControlServerTest, anIdleClientIsClosed)
{
    const int idle = connectClient();
    EXPECT_TRUE(closedWithin(idle, 2s));
    ::close(idle);
}

TEST_F(ControlServerTest, onlyAuthorizedPeersMaySendLongLines)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to speak as other users";
    // The line is 533 bytes plus its newline: over the 100-byte limit for unauthorised peers, but
    // under the 1024-byte general limit.
    const std::string longLine = "{\"request\":\"status\",\"padding\":\"" + std::string(500, 'p') + "\"}";
    EXPECT_NE(askAs(kStrangerUid, longLine).find("requestTooLong"), std::string::npos);
    // A short request from the stranger passes the length check and is refused as not authorised
    // instead.
    EXPECT_NE(askAs(kStrangerUid, "{\"request\":\"status\"}").find("notAuthorized"), std::string::npos);
    const std::string answer = askAs(kAllowedUid, longLine);
    EXPECT_NE(answer.find("\"counters\""), std::string::npos) << answer;
}

} // namespace
} // namespace halvo::filtersvc
