/*
 * Tests gatherHandshakeRecords, which joins a ClientHello cut into consecutive TLS handshake
 * records into one record-shaped buffer, and isHandshakeStartSettled, which says whether the bytes
 * seen so far are enough to decide. Gathering reads a single record, or bytes that are not a
 * record at all, in place; otherwise it writes into the caller's storage.
 */
#include "filter/handshake_records.h"
#include "filter/server_name_parser.h"
#include "client_hello_builder.h"

#include <gtest/gtest.h>

namespace halvo::filter {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::splitIntoRecords;
using testing::typicalClientHello;

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Clamps n, so asking for more bytes than exist returns all of them.
Bytes first(const Bytes &bytes, std::size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(n, bytes.size())));
}

TEST(HandshakeRecords, gatherAHelloCutIntoRecordsBackIntoOne)
{
    const Bytes hello = typicalClientHello("hidden.example").bytes();
    // Size 1 cuts the hello into one record per byte, the most headers possible.
    for (std::size_t size : {1, 2, 7, 40, 100, 511}) {
        SCOPED_TRACE(size);
        Bytes storage;
        const Bytes split = splitIntoRecords(hello, size);
        const auto gathered = gatherHandshakeRecords(split, storage);
        // The gathered buffer has one 5-byte header followed by the whole body. Only the body is
        // compared, because the header's length field is not checked here.
        ASSERT_EQ(gathered.size(), hello.size());
        EXPECT_TRUE(std::equal(gathered.begin() + 5, gathered.end(), hello.begin() + 5));
        EXPECT_EQ(serverNameFromClientHello(gathered), "hidden.example");
    }
}

TEST(HandshakeRecords, gatherStopsAtAnotherRecordTypeAndKeepsACutShortRecord)
{
    const Bytes hello = typicalClientHello("a.example").bytes();
    const Bytes split = splitIntoRecords(hello, 64);
    Bytes storage;
    const Bytes applicationData{23, 3, 3, 0, 3, 'x', 'y', 'z'};
    const Bytes followed = concat(split, applicationData);
    const auto gathered = gatherHandshakeRecords(followed, storage);
    EXPECT_EQ(gathered.size(), hello.size()) << "the record of another type is left out";

    // The 79 bytes are a 5-byte header, 64 body bytes, a second 5-byte header and 5 more body
    // bytes. Gathering keeps one header and 69 body bytes, which makes 74.
    const Bytes shortened = first(split, 64 + 5 + 10);
    const auto cut = gatherHandshakeRecords(shortened, storage);
    EXPECT_EQ(cut.size(), 64u + 5 + 10 - 5) << "header of the second record stripped, its 10 bytes kept";

    const Bytes single = hello;
    // Same data pointer: nothing was copied into storage.
    EXPECT_EQ(gatherHandshakeRecords(single, storage).data(), single.data()) << "one record is read in place";
    const Bytes text{'G', 'E', 'T', ' ', '/', ' ', 'H'};
    EXPECT_EQ(gatherHandshakeRecords(text, storage).data(), text.data());
}

TEST(HandshakeRecords, settledOnceTheHelloIsWholeOrCannotBecomeOne)
{
    const Bytes hello = typicalClientHello("a.example").bytes();
    const Bytes split = splitIntoRecords(hello, 50);
    struct Row {
        const char *name;
        Bytes bytes;
        bool settled;
    };
    // Bytes count as settled when the hello is complete or can no longer become one: plain HTTP, a
    // version byte of 9, handshake type 2, or a record of another type following the first. Any
    // prefix of a possible hello stays unsettled.
    const Row rows[] = {
        {"nothing", {}, false},
        {"a first byte alone", {22}, false},
        {"a record header", first(hello, 5), false},
        {"a whole hello in one record", hello, true},
        {"the hello but its last byte", first(hello, hello.size() - 1), false},
        {"the first of several records", first(split, 55), false},
        {"every record of a split hello", split, true},
        {"split hello but its last byte", first(split, split.size() - 1), false},
        {"plain HTTP", {'G', 'E', 'T', ' '}, true},
        {"handshake record of no TLS 1.x version", {22, 9}, true},
        {"a handshake that is not a ClientHello", {22, 3, 1, 0, 4, 2, 0, 0, 0}, true},
        {"a record of another type after the first", concat(first(split, 55), {23, 3, 3, 0, 1, 'x'}), true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(isHandshakeStartSettled(row.bytes), row.settled) << row.name;
}

} // namespace
} // namespace halvo::filter
