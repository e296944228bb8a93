/*
 * Checks handleOutboundData, which reads the server name from a flow's first outbound bytes,
 * decides Allow or Drop against a FilterState's domain list and logs what it found. A
 * parameterised table pairs a domain list and some input bytes with the expected verdict and exact
 * log lines. A separate test pins the 4096-byte read limit.
 */
#include "filter/outbound_data_decision.h"
#include "filter/recording_filter_log.h"
#include "client_hello_builder.h"

#include <gtest/gtest.h>

namespace halvo::filter {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using testing::splitIntoRecords;
using testing::typicalClientHello;

Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// One table row: the blocked list given to FilterState, the bytes sent, and the verdict and log
// lines expected.
struct DataCase {
    const char *name;
    std::vector<std::string> domains;
    Bytes bytes;
    DataVerdict verdict;
    Lines log;
};

class OutboundDataDecisionTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(OutboundDataDecisionTest, decidesFromServerName)
{
    RecordingFilterLog log;
    const FilterState state(GetParam().domains, {});
    EXPECT_EQ(handleOutboundData(GetParam().bytes, state, log), GetParam().verdict);
    EXPECT_EQ(log.lines(), GetParam().log);
}

// The rows show that matching ignores case and covers subdomains while the log keeps the client's
// spelling. A resolver name is dropped even with an empty list, and a listed youtube.com still
// lets music.youtube.com through. An empty name is found and allowed. Input with no hello is
// allowed and its bytes are counted: 29 for the HTTP request is 16 + 11 + 2 for its three lines,
// and its Host header is not used.
INSTANTIATE_TEST_SUITE_P(
    Table, OutboundDataDecisionTest,
    ::testing::Values(
        DataCase{"blockedSubdomain", {"a.b"}, typicalClientHello("Sub.A.B").bytes(), DataVerdict::Drop, {"SNI=Sub.A.B", "BLOCKED sni=Sub.A.B"}},
        DataCase{"resolverWithEmptyList", {}, typicalClientHello("dns.google").bytes(), DataVerdict::Drop, {"SNI=dns.google", "DROP doh sni=dns.google"}},
        DataCase{"allowedHost", {"a.b"}, typicalClientHello("ok.example").bytes(), DataVerdict::Allow, {"SNI=ok.example"}},
        DataCase{"neverBlockedHost", {"youtube.com"}, typicalClientHello("music.youtube.com").bytes(), DataVerdict::Allow, {"SNI=music.youtube.com"}},
        // One byte a record is the smallest pieces a sender can cut a hello into.
        DataCase{"helloInOneByteRecords", {"a.b"}, splitIntoRecords(typicalClientHello("x.a.b").bytes(), 1), DataVerdict::Drop, {"SNI=x.a.b", "BLOCKED sni=x.a.b"}},
        DataCase{"helloInRecordsOf40Bytes", {"a.b"}, splitIntoRecords(typicalClientHello("x.a.b").bytes(), 40), DataVerdict::Drop, {"SNI=x.a.b", "BLOCKED sni=x.a.b"}},
        DataCase{"emptyName", {"a.b"}, typicalClientHello("").bytes(), DataVerdict::Allow, {"SNI="}},
        DataCase{"plainHttp", {"a.b"}, textBytes("GET / HTTP/1.1\r\nHost: a.b\r\n\r\n"), DataVerdict::Allow, {"peek: no SNI in 29 bytes"}},
        DataCase{"sshGreeting", {}, textBytes("SSH-2.0-OpenSSH_9.2\r\n"), DataVerdict::Allow, {"peek: no SNI in 21 bytes"}},
        DataCase{"dnsQuery", {}, Bytes{0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 1, 0, 1}, DataVerdict::Allow, {"peek: no SNI in 21 bytes"}},
        DataCase{"nothing", {}, Bytes{}, DataVerdict::Allow, {"peek: no SNI in 0 bytes"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A hello whose name ends `nameEnd` bytes into the buffer: a padding extension (21) ahead of it.
Bytes helloWithNameEndingAt(std::size_t nameEnd, std::string_view name)
{
    auto hello = typicalClientHello(name);
    const std::size_t unpadded = testing::serverNameEnd(hello.bytes(), name);
    // The padding data is nameEnd minus the unpadded end minus 4 for the extension's own type and
    // length fields, so nameEnd must be at least the unpadded end plus 4. A name ending at 200
    // with a target of 4096 would get 3892 zero bytes.
    hello.extensions.insert(hello.extensions.begin(),
                            {0x0015, Bytes(nameEnd - unpadded - 4, 0)});
    Bytes bytes = hello.bytes();
    // Confirms the inserted padding moved the name's last byte exactly to nameEnd.
    EXPECT_EQ(testing::serverNameEnd(bytes, name), nameEnd);
    return bytes;
}

TEST(OutboundDataDecisionLimitTest, readsOnlyTheFirst4096Bytes)
{
    const FilterState state({"a.b"}, {});
    RecordingFilterLog log;
    // A name ending at byte 4096 lies wholly within the bytes read and is blocked. One byte
    // further, the name is cut off, and the log counts 4096 bytes rather than the 4097 given.
    EXPECT_EQ(handleOutboundData(helloWithNameEndingAt(4096, "x.a.b"), state, log), DataVerdict::Drop);
    EXPECT_EQ(log.lines(), (Lines{"SNI=x.a.b", "BLOCKED sni=x.a.b"}));

    log.clear();
    EXPECT_EQ(handleOutboundData(helloWithNameEndingAt(4097, "x.a.b"), state, log), DataVerdict::Allow);
    EXPECT_EQ(log.lines(), (Lines{"peek: no SNI in 4096 bytes"}));
}

} // namespace
} // namespace halvo::filter
