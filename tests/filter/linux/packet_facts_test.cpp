/*
 * Checks parsePacket on packets from buildPacket. It covers the flow key and payload of TCP and
 * UDP over IPv4 and IPv6, the TCP sequence and flags, the refusal of packets it cannot read, and
 * that the payload ends at the length the IP header states.
 */
#include "filter/linux/packet_facts.h"

#include "tests/filter/linux/packet_builder.h"

#include <gtest/gtest.h>

namespace halvo::filtersvc {
namespace {

using test::buildPacket;
using test::PacketSpec;

// Copies the parsed payload into a string so it compares directly with the spec's payload.
std::string text(std::span<const std::uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(PacketFacts, readsTupleAndPayloadOfEachFamilyAndProtocol)
{
    struct Row {
        const char *name;
        PacketSpec shape;
        const char *destination;
    };
    const Row rows[] = {
        {"tcp4", {.payload = "hello"}, "192.0.2.2"},
        {"udp4", {.protocol = 17, .destinationPort = 53, .payload = "query"}, "192.0.2.2"},
        {"tcp4 to octets of one to three digits", {.destination = "10.0.99.255", .payload = "x"}, "10.0.99.255"},
        {"tcp6", {.ipv6 = true, .source = "2001:db8::1", .destination = "2001:db8::2", .payload = "hi"}, "2001:db8::2"},
        {"udp6 behind a hop-by-hop header",
         {.ipv6 = true, .protocol = 17, .source = "2001:db8::1", .destination = "2606:4700::6810:84e5",
          .payload = "q", .hopByHopHeader = true},
         "2606:4700::6810:84e5"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto packet = buildPacket(row.shape);
        const auto facts = parsePacket(packet);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->key.protocol, row.shape.protocol);
        EXPECT_EQ(facts->key.family, row.shape.ipv6 ? 6 : 4);
        EXPECT_EQ(facts->key.sourcePort, row.shape.sourcePort);
        EXPECT_EQ(facts->key.destinationPort, row.shape.destinationPort);
        EXPECT_EQ(destinationText(facts->key), row.destination);
        EXPECT_EQ(text(facts->payload), row.shape.payload);
    }
}

TEST(PacketFacts, readsTcpSequenceAndFlags)
{
    const auto packet = buildPacket({.tcpFlags = 0x02, .sequence = 0xDEADBEEF});
    const auto facts = parsePacket(packet);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->tcpSequence, 0xDEADBEEFu);
    EXPECT_EQ(facts->tcpFlags, kTcpSyn);
    EXPECT_TRUE(facts->payload.empty());
}

TEST(PacketFacts, refusesWhatItCannotRead)
{
    auto truncated = buildPacket({.payload = "x"});
    // Thirty bytes leave only 10 of the 20-byte TCP header.
    truncated.resize(30); // inside the TCP header
    auto icmp = buildPacket({.protocol = 1});
    auto laterFragment = buildPacket({.payload = "x"});
    // Clearing Don't Fragment and setting offset 16 makes this a later fragment, which starts
    // inside the original payload rather than with a TCP header.
    laterFragment[6] = 0x00;
    laterFragment[7] = 0x10; // fragment offset 16
    const std::vector<std::uint8_t> garbage = {0x12, 0x34};
    for (const auto &packet : {truncated, icmp, laterFragment, garbage})
        EXPECT_FALSE(parsePacket(packet));
}

TEST(PacketFacts, ignoresBytesBeyondTheIpLength)
{
    auto packet = buildPacket({.payload = "abc"});
    // The IPv4 total length says 43 bytes (20 + 20 + 3), so the 44th byte is not payload.
    packet.push_back('Z'); // link padding
    const auto facts = parsePacket(packet);
    ASSERT_TRUE(facts);
    EXPECT_EQ(text(facts->payload), "abc");
}

} // namespace
} // namespace halvo::filtersvc
