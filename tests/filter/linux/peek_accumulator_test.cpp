/*
 * Tests PeekAccumulator, which gathers the opening bytes of a flow from TCP segments up to a byte
 * limit. It reports when there is enough to judge: a whole TLS record, anything that cannot be
 * TLS, or the limit reached. Segments count only when their sequence number continues the bytes
 * already gathered.
 */
#include "filter/linux/peek_accumulator.h"

#include "tests/filter/linux/packet_builder.h"

#include <gtest/gtest.h>

namespace halvo::filtersvc {
namespace {

std::span<const std::uint8_t> bytes(const std::string &s)
{
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

struct Segment {
    std::string data;
    std::uint32_t sequence;
};

TEST(PeekAccumulator, decidesWhenThereIsEnoughToJudge)
{
    // Five record-header bytes plus a 20-byte record (4 handshake-header bytes and 16 message
    // bytes) make 25 bytes in all.
    const std::string hello = test::tlsRecordStart(20) + std::string(16, 'h'); // one complete record
    struct Row {
        const char *name;
        std::vector<Segment> segments;
        bool complete;
        std::size_t gathered;
    };
    // In the split-hello row the first record is 5 bytes long and holds the handshake header and
    // one 'h'. That record is whole but the 16-byte message is not, so 3 + 2 + 4 + 1 = 10 bytes
    // are gathered and the result is not complete. In the last row the limit of 4096 ends
    // gathering before the 9000-byte record does.
    const Row rows[] = {
        {"nothing yet", {}, false, 0},
        {"half a TLS record", {{hello.substr(0, 12), 1}}, false, 12},
        {"record header cut short", {{hello.substr(0, 3), 1}}, false, 3},
        {"a hello cut into two records, the second still to come",
         {{test::tlsRecordStart(20).substr(0, 3) + std::string{0, 5} + test::tlsRecordStart(20).substr(5) + "h", 1}},
         false, 10},
        {"TLS record completed by the second segment", {{hello.substr(0, 12), 1}, {hello.substr(12), 13}}, true, 25},
        {"plain HTTP decided at once", {{"GET / HTTP/1.1\r\n", 1}}, true, 16},
        {"SSH greeting decided at once", {{"SSH-2.0-OpenSSH\r\n", 1}}, true, 17},
        {"type 22 but not TLS 1.x", {{std::string{char(22), char(9)}, 1}}, true, 2},
        {"retransmission adds nothing", {{hello.substr(0, 12), 1}, {hello.substr(0, 12), 1}}, false, 12},
        {"segment after a gap adds nothing", {{hello.substr(0, 12), 1}, {hello.substr(20), 21}}, false, 12},
        {"4096 bytes of a longer record", {{test::tlsRecordStart(9000) + std::string(5000, 'x'), 7}}, true, 4096},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PeekAccumulator accumulator(4096);
        for (const Segment &segment : row.segments)
            accumulator.add(bytes(segment.data), segment.sequence);
        EXPECT_EQ(accumulator.isComplete(), row.complete);
        EXPECT_EQ(accumulator.bytes().size(), row.gathered);
    }
}

TEST(PeekAccumulator, keepsBytesInOrderAcrossSegments)
{
    const std::string hello = test::tlsRecordStart(3000) + std::string(2996, 'a');
    PeekAccumulator accumulator(4096);
    // These are 1448-byte segments, each starting where the previous one ended; after two of them,
    // 2896 of the 3005 bytes are in.
    accumulator.add(bytes(hello.substr(0, 1448)), 100);
    accumulator.add(bytes(hello.substr(1448, 1448)), 100 + 1448);
    EXPECT_FALSE(accumulator.isComplete());
    accumulator.add(bytes(hello.substr(2896)), 100 + 2896);
    EXPECT_TRUE(accumulator.isComplete());
    EXPECT_EQ(std::string(accumulator.bytes().begin(), accumulator.bytes().end()), hello);
}

TEST(PeekAccumulator, followsSequenceNumbersThroughWrapAround)
{
    const std::string hello = test::tlsRecordStart(10) + std::string(6, 'w');
    PeekAccumulator accumulator(4096);
    // 0xFFFFFFFC plus 8 wraps to 4, so the second segment directly follows the first.
    accumulator.add(bytes(hello.substr(0, 8)), 0xFFFFFFFC);
    accumulator.add(bytes(hello.substr(8)), 4);
    EXPECT_TRUE(accumulator.isComplete());
}

} // namespace
} // namespace halvo::filtersvc
