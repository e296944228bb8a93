// Cutting flows and watching conntrack in a real kernel: each test runs in a network namespace of
// its own (unshare), with loopback connections whose conntrack entries a rule marks allowed.
// Root only.

#include "filter/linux/command_runner.h"
#include "filter/linux/flow_mark.h"
#include "filter/linux/netlink_conntrack_watch.h"
#include "filter/linux/netlink_flow_cutter.h"
#include "tests/filter/linux/flow_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvo::filtersvc {
namespace {

// Connections to kMarkedPort get the allow mark from SetUp's rules. kUnmarkedPort is excluded, so
// its flows carry no mark.
constexpr std::uint16_t kMarkedPort = 7001;
constexpr std::uint16_t kUnmarkedPort = 7009;
constexpr std::uint32_t kForeignBit = 0x1; // someone else's mark bit: a cut keeps it

// Formats a value as 0x-prefixed hex, the form the iptables mark and mask arguments are given in.
std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Owns a descriptor and closes it once. A move leaves -1 behind, so the moved-from object closes
// nothing.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The address in the socket API's form; "::ffff:a.b.c.d" makes a dual-stack socket talk IPv4.
sockaddr_storage address(const std::string &text, std::uint16_t port, socklen_t &length)
{
    sockaddr_storage storage{};
    // Any colon means IPv6 text, and that includes the "::ffff:" mapped form. Anything else is
    // parsed as IPv4.
    if (text.find(':') == std::string::npos) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        ::inet_pton(AF_INET, text.c_str(), &in->sin_addr);
        length = sizeof *in;
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    }
    return storage;
}

// Reads back the port the kernel picked for a connected or sending socket. It is needed to build
// the flow's key.
std::uint16_t localPort(int fd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&storage)->sin_port
                                              : reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
}

// SO_REUSEADDR lets a later loop pass bind the same port again after the previous pass's sockets
// have closed. Datagram sockets are only bound, never put into listen.
Fd listener(const std::string &host, std::uint16_t port, int type = SOCK_STREAM)
{
    socklen_t length = 0;
    const sockaddr_storage at = address(host, port, length);
    Fd fd(::socket(at.ss_family, type | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd.fd, reinterpret_cast<const sockaddr *>(&at), length), 0) << std::strerror(errno);
    if (type == SOCK_STREAM) {
        EXPECT_EQ(::listen(fd.fd, 16), 0);
    }
    return fd;
}

Fd connected(const std::string &host, std::uint16_t port, int type = SOCK_STREAM)
{
    socklen_t length = 0;
    const sockaddr_storage at = address(host, port, length);
    Fd fd(::socket(at.ss_family, type | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(fd.fd, reinterpret_cast<const sockaddr *>(&at), length), 0) << std::strerror(errno);
    return fd;
}

// What a read on fd gives within a second: bytes, 0 for end of stream, or -errno.
int readResult(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0)
        return -ETIMEDOUT;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n < 0 ? -errno : int(n);
}

class FlowCuttingNetns : public ::testing::Test {
protected:
    // unshare gives the process a new network namespace, where loopback starts down and no rules
    // exist. Every rule added below therefore affects only this test.
    void SetUp() override
    {
        if (::unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_EQ(run({"ip", "link", "set", "lo", "up"}).exitCode, 0);
        // New flows are marked allowed as the service's rules would, but for one port.
        const std::string mark = hex(static_cast<std::uint32_t>(FlowMark::Allow) | kForeignBit) + "/"
            + hex(kFlowMarkMask | kForeignBit);
        // Rules are appended for both IPv4 and IPv6, because the tests use both families.
        for (const char *tool : {"iptables", "ip6tables"}) {
            // This rule comes first, so connections to kUnmarkedPort leave the chain before the
            // CONNMARK rule can mark them.
            ASSERT_EQ(run({tool, "-w", "-t", "mangle", "-A", "OUTPUT", "-p", "tcp", "--dport",
                           std::to_string(kUnmarkedPort), "-j", "RETURN"})
                          .exitCode,
                      0);
            ASSERT_EQ(run({tool, "-w", "-t", "mangle", "-A", "OUTPUT", "-m", "conntrack", "--ctstate", "NEW", "-j",
                           "CONNMARK", "--set-xmark", mark})
                          .exitCode,
                      0);
        }
    }

    // The empty second argument is passed through to the runner unchanged.
    CommandOutput run(const std::vector<std::string> &argv) { return runner.run(argv, {}).value(); }

    // The conntrack mark of the flow, as conntrack prints it (decimal).
    std::string markOf(const FlowKey &flow)
    {
        // Filtered by family, protocol and source port. The source port is kernel-chosen, so it
        // picks out the one flow.
        const std::string listing = run({"conntrack", "-L", "-f", flow.family == 4 ? "ipv4" : "ipv6", "-p",
                                         flow.protocol == kProtocolTcp ? "tcp" : "udp", "--sport",
                                         std::to_string(flow.sourcePort)})
                                        .standardOutput;
        const auto at = listing.find("mark=");
        // Takes the text between "mark=" and the next space in the first matching entry. "none"
        // means conntrack printed no entry with a mark.
        return at == std::string::npos ? "none" : listing.substr(at + 5, listing.find(' ', at) - at - 5);
    }

    // The expected mark after a cut: Drop, with the foreign bit still set. It is written in
    // decimal to match conntrack's output.
    static std::string dropMark() { return std::to_string(static_cast<std::uint32_t>(FlowMark::Drop) | kForeignBit); }

    ProcessCommandRunner runner;
};

// listenOn and connectTo differ only for the dual-stack case. There an IPv6 socket connects to an
// IPv4-mapped address, while the packets, and so the flow key, are plain IPv4.
struct Family {
    const char *name;
    const char *listenOn;
    const char *connectTo;
    const char *flowSource; // the flow's addresses, as its packets carry them
    const char *flowDestination;
};

TEST_F(FlowCuttingNetns, aCutTcpFlowFailsAtBothEndsAndItsMarkSaysDrop)
{
    // Each family runs the same steps: the flow must be listed as allowed, cut, fail at both ends,
    // carry the drop mark, and drop out of the listing.
    for (const Family &family : {Family{"IPv4", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
                                 Family{"IPv6", "::1", "::1", "::1", "::1"},
                                 Family{"dual-stack socket to IPv4", "127.0.0.1", "::ffff:127.0.0.1", "127.0.0.1",
                                        "127.0.0.1"}}) {
        SCOPED_TRACE(family.name);
        Fd server = listener(family.listenOn, kMarkedPort);
        Fd client = connected(family.connectTo, kMarkedPort);
        Fd accepted(::accept(server.fd, nullptr, nullptr));
        const FlowKey flow = test::flowKey(family.flowSource, localPort(client.fd), family.flowDestination, kMarkedPort);

        NetlinkConntrackWatch watch;
        const auto before = watch.listAllowed();
        ASSERT_TRUE(before) << before.error().detail;
        EXPECT_NE(std::find(before->begin(), before->end(), flow), before->end()) << "listed as allowed";

        NetlinkFlowCutter cutter;
        const CutResult result = cutter.cut(std::vector{flow});
        EXPECT_EQ(result.outcomes, std::vector{CutOutcome::Cut}) << result.error;
        // The client's socket is destroyed, so its own read reports an abort. The server side sees
        // the reset that was sent to it.
        EXPECT_EQ(readResult(client.fd), -ECONNABORTED) << "the client's socket fails at once";
        EXPECT_EQ(readResult(accepted.fd), -ECONNRESET) << "the server got the reset";
        EXPECT_EQ(markOf(flow), dropMark()) << "other mark bits are kept";
        const auto after = watch.listAllowed();
        ASSERT_TRUE(after);
        EXPECT_EQ(std::find(after->begin(), after->end(), flow), after->end());
    }
}

// No connected socket has the tuple 7002 → 7003, so the cut must report Gone. A new connection to
// the listener on 7002 must still be accepted.
TEST_F(FlowCuttingNetns, aFlowWhoseSocketIsGoneHitsNoListenerOnItsPort)
{
    // Looked up by tuple alone, a socket that is gone falls back to a listener on the same local
    // port: that listener must survive.
    Fd server = listener("127.0.0.1", 7002);
    NetlinkFlowCutter cutter;
    const CutResult result = cutter.cut(std::vector{test::flowKey("127.0.0.1", 7002, "127.0.0.1", 7003)});
    EXPECT_EQ(result.outcomes, std::vector{CutOutcome::Gone}) << result.error;
    Fd client = connected("127.0.0.1", 7002);
    Fd accepted(::accept(server.fd, nullptr, nullptr));
    EXPECT_GE(accepted.fd, 0) << "the listener still accepts";
}

// With SocketDestroy::Skip, the cut only rewrites the conntrack marks. Sending one datagram is
// what creates the UDP flow's conntrack entry.
TEST_F(FlowCuttingNetns, udpFlowsAndFlowsOfAKernelWithoutSocketDestroyAreCutByTheirMark)
{
    Fd echo = listener("127.0.0.1", kMarkedPort, SOCK_DGRAM);
    Fd udp = connected("127.0.0.1", kMarkedPort, SOCK_DGRAM);
    ASSERT_EQ(::send(udp.fd, "x", 1, 0), 1);
    Fd server = listener("127.0.0.1", kMarkedPort);
    Fd tcp = connected("127.0.0.1", kMarkedPort);
    Fd accepted(::accept(server.fd, nullptr, nullptr));

    NetlinkFlowCutter cutter(SocketDestroy::Skip);
    const auto udpFlow = test::flowKey("127.0.0.1", localPort(udp.fd), "127.0.0.1", kMarkedPort, kProtocolUdp);
    const auto tcpFlow = test::flowKey("127.0.0.1", localPort(tcp.fd), "127.0.0.1", kMarkedPort);
    const CutResult result = cutter.cut(std::vector{udpFlow, tcpFlow});
    EXPECT_EQ(result.outcomes, (std::vector{CutOutcome::Cut, CutOutcome::Cut})) << result.error;
    EXPECT_EQ(markOf(udpFlow), dropMark());
    EXPECT_EQ(markOf(tcpFlow), dropMark());
    EXPECT_EQ(::send(tcp.fd, "y", 1, 0), 1) << "the socket is left to the rules, which refuse its next packet";
}

// 3000 destination ports (20000 to 22999) from a single UDP socket. Each sendto creates its own
// marked conntrack entry, all with the same source port.
TEST_F(FlowCuttingNetns, thousandsOfFlowsAreCutInOneGo)
{
    // More requests than one write and one receive buffer hold.
    Fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    std::vector<FlowKey> flows;
    for (std::uint16_t port = 20000; port < 23000; ++port) {
        socklen_t length = 0;
        const sockaddr_storage to = address("127.0.0.1", port, length);
        ASSERT_EQ(::sendto(udp.fd, "x", 1, 0, reinterpret_cast<const sockaddr *>(&to), length), 1);
        // The socket is bound to a port on its first sendto. Every flow key after that uses the
        // same source port.
        flows.push_back(test::flowKey("127.0.0.1", localPort(udp.fd), "127.0.0.1", port, kProtocolUdp));
    }
    NetlinkConntrackWatch watch;
    // Every flow is new and goes to a marked port, so the allowed listing must hold exactly these
    // 3000.
    ASSERT_EQ(watch.listAllowed()->size(), flows.size());
    NetlinkFlowCutter cutter;
    const CutResult result = cutter.cut(flows);
    EXPECT_EQ(std::count(result.outcomes.begin(), result.outcomes.end(), CutOutcome::Cut), std::ptrdiff_t(flows.size()))
        << result.error;
    EXPECT_TRUE(watch.listAllowed()->empty()) << "every flow's mark says drop now";
}

// The watch must deliver end events for allowed flows only. Both TCP entries are deleted with the
// conntrack tool, but only the marked flow's end may arrive.
TEST_F(FlowCuttingNetns, theWatchReportsTheEndOfAllowedFlowsOnly)
{
    NetlinkConntrackWatch watch;
    const auto started = watch.start();
    ASSERT_TRUE(started) << started.error().detail;
    ASSERT_EQ(*started, ConntrackEvents::Delivered);
    ASSERT_GE(watch.fd(), 0);
    Fd markedServer = listener("127.0.0.1", kMarkedPort);
    Fd unmarkedServer = listener("127.0.0.1", kUnmarkedPort);
    Fd marked = connected("127.0.0.1", kMarkedPort);
    Fd unmarked = connected("127.0.0.1", kUnmarkedPort);
    const auto markedFlow = test::flowKey("127.0.0.1", localPort(marked.fd), "127.0.0.1", kMarkedPort);

    const auto listed = watch.listAllowed();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, std::vector{markedFlow}) << "the listing holds allowed flows only";

    // Deletes every TCP conntrack entry in the namespace, which ends both flows at once.
    ASSERT_EQ(run({"conntrack", "-D", "-p", "tcp"}).exitCode, 0);
    std::vector<FlowKey> ended;
    // Polls up to 20 times at 100 ms each, stopping as soon as any ended flow has arrived.
    for (int i = 0; i < 20 && ended.empty(); ++i) {
        pollfd p{watch.fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        auto taken = watch.takeEnded();
        ASSERT_TRUE(taken) << taken.error().detail;
        EXPECT_FALSE(taken->eventsLost);
        ended.insert(ended.end(), taken->flows.begin(), taken->flows.end());
    }
    EXPECT_EQ(ended, std::vector{markedFlow}) << "the unmarked flow's end is filtered out in the kernel";
}

} // namespace
} // namespace halvo::filtersvc
