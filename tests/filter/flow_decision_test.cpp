/*
 * Table-driven tests of handleNewFlow against one fixed state, plus firstDatagramOf and
 * flowHostName. Each case compares both the verdict and the exact logged lines. The table shows
 * the precedence: a blocked address wins over any host name, encrypted-DNS hosts are dropped
 * before the domain rule, and named flows go through the domain rule at label boundaries. A flow
 * without a name logs a "flow" line; it is then dropped as QUIC on UDP port 443 unless its first
 * datagram is known to be something else, and otherwise it is peeked.
 */
#include "filter/flow_decision.h"
#include "filter/flow_host_name.h"
#include "filter/quic_datagram.h"
#include "filter/recording_filter_log.h"

#include <gtest/gtest.h>

namespace halvo::filter {
namespace {

using Lines = std::vector<std::string>;

// youtube.com is listed, yet music.youtube.com is allowed at an unlisted address, so the
// never-blocked rule overrides the domain list.
FilterState configuredState()
{
    return FilterState({"a.b", "youtube.com"}, {"192.0.2.1", "2001:db8::1"});
}

// The protocol and type numbers reappear in the log as proto=6 type=1.
FlowInfo tcp(std::string address, std::string port = "443")
{
    return {.endpointHost = std::move(address), .endpointPort = std::move(port),
            .socketProtocol = 6, .socketType = 1};
}

FlowInfo udp(std::string address, std::string port)
{
    return {.endpointHost = std::move(address), .endpointPort = std::move(port),
            .socketProtocol = 17, .socketType = 2};
}

// Gives the UDP/443 flow a classified first datagram. Without one, the flow is still dropped as
// QUIC.
FlowInfo udpWith(FirstDatagram first)
{
    FlowInfo flow = udp("192.0.2.7", "443");
    flow.firstDatagram = first;
    return flow;
}

// The default address is not blocked, so the verdict rests on the host name alone.
FlowInfo named(std::string host, std::string address = "198.51.100.9")
{
    FlowInfo flow = tcp(std::move(address));
    flow.remoteHostname = std::move(host);
    return flow;
}

// name becomes the test's name through the lambda at the end of the instantiation. An empty log
// means nothing may be logged.
struct FlowCase {
    const char *name;
    FlowInfo flow;
    FlowVerdict verdict;
    Lines log;
};

class FlowDecisionTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowDecisionTest, decidesAndLogs)
{
    RecordingFilterLog log;
    // A fresh state and log are made for every case, so no case sees another's lines.
    EXPECT_EQ(handleNewFlow(GetParam().flow, configuredState(), log), GetParam().verdict);
    EXPECT_EQ(log.lines(), GetParam().log);
}

// Notable rows: the host is logged as received (case and trailing dot kept). endpointHost serves
// as the name when remoteHostname is empty. Protocol 17 or type 2 alone is enough to count as UDP.
// Port "0443" is not taken as 443. With nothing known the log shows "port= ip=?". A non-socket
// flow matches urlHost as a whole URL string and ignores the address rule.
INSTANTIATE_TEST_SUITE_P(
    Table, FlowDecisionTest,
    ::testing::Values(
        FlowCase{"blockedHostLoggedAsReceived", named("Sub.A.B."), FlowVerdict::Drop, {"BLOCKED host=Sub.A.B."}},
        FlowCase{"notAtLabelBoundary", named("xa.b"), FlowVerdict::Allow, {}},
        FlowCase{"neverBlockedHost", named("music.youtube.com"), FlowVerdict::Allow, {}},
        FlowCase{"neverBlockedHostAtBlockedAddress", named("music.youtube.com", "192.0.2.1"), FlowVerdict::Drop, {"BLOCKED ip=192.0.2.1"}},
        FlowCase{"addressWinsOverAllowedHost", named("fine.example", "192.0.2.1"), FlowVerdict::Drop, {"BLOCKED ip=192.0.2.1"}},
        FlowCase{"blockedIpv6Address", tcp("2001:db8::1"), FlowVerdict::Drop, {"BLOCKED ip=2001:db8::1"}},
        FlowCase{"resolverBeforeDomainRule", named("DNS.Google"), FlowVerdict::Drop, {"DROP doh host=DNS.Google"}},
        FlowCase{"resolverSubdomain", named("x.cloudflare-dns.com"), FlowVerdict::Drop, {"DROP doh host=x.cloudflare-dns.com"}},
        FlowCase{"endpointHostNameUsed", {.remoteHostname = "", .endpointHost = "www.A.b", .endpointPort = "80"}, FlowVerdict::Drop, {"BLOCKED host=www.A.b"}},
        FlowCase{"unicodeEndpointHostName", {.endpointHost = "bücher.a.b"}, FlowVerdict::Drop, {"BLOCKED host=bücher.a.b"}},
        FlowCase{"namelessTcpPeeked", tcp("192.0.2.7"), FlowVerdict::PeekOutbound, {"flow proto=6 type=1 port=443 ip=192.0.2.7"}},
        FlowCase{"namelessUdpDnsPeeked", udp("192.0.2.53", "53"), FlowVerdict::PeekOutbound, {"flow proto=17 type=2 port=53 ip=192.0.2.53"}},
        FlowCase{"quicDropped", udp("192.0.2.7", "443"), FlowVerdict::Drop, {"flow proto=17 type=2 port=443 ip=192.0.2.7", "DROP quic udp/443 ip=192.0.2.7"}},
        FlowCase{"quicHandshakeDropped", udpWith(FirstDatagram::QuicLongHeader), FlowVerdict::Drop, {"flow proto=17 type=2 port=443 ip=192.0.2.7", "DROP quic udp/443 ip=192.0.2.7"}},
        FlowCase{"otherProtocolOnUdp443Peeked", udpWith(FirstDatagram::Other), FlowVerdict::PeekOutbound, {"flow proto=17 type=2 port=443 ip=192.0.2.7"}},
        FlowCase{"udpProtocolWhateverType", {.endpointHost = "192.0.2.7", .endpointPort = "443", .socketProtocol = 17, .socketType = 1}, FlowVerdict::Drop, {"flow proto=17 type=1 port=443 ip=192.0.2.7", "DROP quic udp/443 ip=192.0.2.7"}},
        FlowCase{"datagramTypeWithoutProtocol", {.endpointHost = "192.0.2.7", .endpointPort = "443", .socketType = 2}, FlowVerdict::Drop, {"flow proto=0 type=2 port=443 ip=192.0.2.7", "DROP quic udp/443 ip=192.0.2.7"}},
        FlowCase{"quicPortMustBeExact", udp("192.0.2.7", "0443"), FlowVerdict::PeekOutbound, {"flow proto=17 type=2 port=0443 ip=192.0.2.7"}},
        FlowCase{"nothingKnown", {}, FlowVerdict::PeekOutbound, {"flow proto=0 type=0 port= ip=?"}},
        FlowCase{"ipv6AddressIsNoHostName", udp("2606:4700::6810:84e5", "443"), FlowVerdict::Drop, {"flow proto=17 type=2 port=443 ip=2606:4700::6810:84e5", "DROP quic udp/443 ip=2606:4700::6810:84e5"}},
        FlowCase{"ipv6AddressPeeked", tcp("2606:4700::6810:84e5"), FlowVerdict::PeekOutbound, {"flow proto=6 type=1 port=443 ip=2606:4700::6810:84e5"}},
        FlowCase{"scopedIpv6AddressPeeked", tcp("fe80::abcd%eth0"), FlowVerdict::PeekOutbound, {"flow proto=6 type=1 port=443 ip=fe80::abcd%eth0"}},
        FlowCase{"mappedIpv4AddressPeeked", tcp("::ffff:c000:207"), FlowVerdict::PeekOutbound, {"flow proto=6 type=1 port=443 ip=::ffff:c000:207"}},
        FlowCase{"socketFlowUrlHost", {.endpointHost = "192.0.2.7", .urlHost = "a.b"}, FlowVerdict::Drop, {"BLOCKED host=a.b"}},
        FlowCase{"urlFlowBlocked", {.isSocketFlow = false, .urlHost = "https://x.a.b/"}, FlowVerdict::Drop, {"BLOCKED host=https://x.a.b/"}},
        FlowCase{"urlFlowEmptyHost", {.isSocketFlow = false, .urlHost = ""}, FlowVerdict::Allow, {}},
        FlowCase{"urlFlowIgnoresAddressRule", {.isSocketFlow = false, .endpointHost = "192.0.2.1"}, FlowVerdict::Allow, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The resolver and QUIC rules do not depend on the lists, so they still drop flows. The allowed
// named flow adds no log line, which is why only four lines are expected.
TEST(FlowDecisionEmptyStateTest, stillDropsResolversAndQuicAndPeeksOthers)
{
    const FilterState empty;
    RecordingFilterLog log;
    EXPECT_EQ(handleNewFlow(named("one.one.one.one"), empty, log), FlowVerdict::Drop);
    EXPECT_EQ(handleNewFlow(udp("192.0.2.1", "443"), empty, log), FlowVerdict::Drop);
    EXPECT_EQ(handleNewFlow(tcp("192.0.2.1"), empty, log), FlowVerdict::PeekOutbound);
    EXPECT_EQ(handleNewFlow(named("a.b"), empty, log), FlowVerdict::Allow);
    EXPECT_EQ(log.lines(), (Lines{"DROP doh host=one.one.one.one",
                                  "flow proto=17 type=2 port=443 ip=192.0.2.1",
                                  "DROP quic udp/443 ip=192.0.2.1",
                                  "flow proto=6 type=1 port=443 ip=192.0.2.1"}));
}

TEST(FirstDatagramTest, onlyAPaddedLongHeaderPacketCountsAsAQuicHandshake)
{
    using Bytes = std::vector<std::uint8_t>;
    // Returns exactly size bytes: the given header first, then zeros. For example, datagram(1199,
    // {0xc3, 0, 0, 0, 1}) is the header followed by 1194 zeros.
    const auto datagram = [](std::size_t size, Bytes start) {
        start.resize(std::max(size, start.size()), 0);
        start.resize(size);
        return start;
    };
    struct Row {
        const char *name;
        Bytes bytes;
        FirstDatagram kind;
    };
    // Only rows whose first byte has its top bit set, whose next four bytes are non-zero and which
    // are 1200 bytes or more count as QUIC. 1199 bytes, version 0 and a clear top bit (0x43, 0x38,
    // 0x16, 0x01) are Other. 0x93 counts even though bit 0x40 is clear.
    const Row rows[] = {
        {"QUIC v1 Initial", datagram(1200, {0xc3, 0, 0, 0, 1, 8}), FirstDatagram::QuicLongHeader},
        {"QUIC v2 Initial, fixed bit greased", datagram(1350, {0x93, 0x6b, 0x33, 0x43, 0xcf}), FirstDatagram::QuicLongHeader},
        {"unknown version", datagram(1252, {0xc0, 0x1a, 0x2a, 0x3a, 0x4a}), FirstDatagram::QuicLongHeader},
        {"Initial not padded to 1200", datagram(1199, {0xc3, 0, 0, 0, 1}), FirstDatagram::Other},
        {"version negotiation", datagram(1200, {0x80, 0, 0, 0, 0}), FirstDatagram::Other},
        {"short header", datagram(1200, {0x43}), FirstDatagram::Other},
        {"WireGuard handshake initiation", datagram(148, {0x01, 0, 0, 0}), FirstDatagram::Other},
        {"OpenVPN hard reset", datagram(1250, {0x38}), FirstDatagram::Other},
        {"DTLS ClientHello", datagram(1300, {0x16, 0xfe, 0xfd}), FirstDatagram::Other},
        {"empty", {}, FirstDatagram::Other},
    };
    for (const Row &row : rows)
        EXPECT_EQ(firstDatagramOf(row.bytes), row.kind) << row.name;
}

// Scoped and IPv4-mapped addresses are numeric too. "2606:4700::zz" is no valid address, so it
// counts as a name, and a Unicode name is returned unchanged.
TEST(FlowHostNameTest, numericAddressesAreNoHostNames)
{
    for (const char *address : {"192.0.2.1", "2606:4700::6810:84e5", "::1", "fe80::1%eth0", "::ffff:192.0.2.1"})
        EXPECT_EQ(flowHostName(FlowInfo{.endpointHost = address}), std::nullopt) << address;
    for (const char *host : {"example.com", "localhost", "cafe", "2606:4700::zz", "Ελλάδα.gr"})
        EXPECT_EQ(flowHostName(FlowInfo{.endpointHost = host}), host) << host;
}

} // namespace
} // namespace halvo::filter
