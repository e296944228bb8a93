/*
 * Checks serverNameFromClientHello, which reads the server name from the start of a TLS
 * ClientHello or gives no value. One test cuts a typical hello at every length to show that a name
 * appears only once all its bytes are present. A table of cases then builds altered hellos, by
 * cutting, overwriting single bytes or choosing extensions, to probe each bound the parser checks.
 */
#include "filter/server_name_parser.h"
#include "client_hello_builder.h"

#include <gtest/gtest.h>

#include <functional>

namespace halvo::filter {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ClientHello;
using testing::Extension;
using testing::serverNameExtension;
using testing::typicalClientHello;

// Takes the vector by value, so the caller's hello stays whole; it is only ever called with
// shorter lengths.
Bytes cut(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

TEST(ServerNameParserTest, readsNameOfTypicalHello)
{
    EXPECT_EQ(serverNameFromClientHello(typicalClientHello("Sub.Example.COM").bytes()), "Sub.Example.COM");
}

// A name exists exactly when the bytes reach the end of the name, whatever the cut.
TEST(ServerNameParserTest, helloCutAtEachLengthHasNameOnlyOnceTheNameIsComplete)
{
    const std::string name = "cut.example.org";
    const Bytes hello = typicalClientHello(name).bytes();
    const std::size_t nameEnd = testing::serverNameEnd(hello, name);
    // Runs from 0 to the full size inclusive, so both the empty buffer and the whole hello are
    // covered.
    for (std::size_t length = 0; length <= hello.size(); ++length) {
        const auto found = serverNameFromClientHello(std::span(hello).first(length));
        if (length >= nameEnd)
            EXPECT_EQ(found, name) << length;
        else
            EXPECT_EQ(found, std::nullopt) << length;
    }
}

// Each row's bytes are built by a function when the test runs; serverName is the expected result,
// with nullopt meaning no name.
struct ParserCase {
    const char *name;
    std::function<Bytes()> bytes;
    std::optional<std::string> serverName;
};

class ServerNameParserBoundsTest : public ::testing::TestWithParam<ParserCase> {};

// Exact comparison means a row with a name also pins its bytes: utf8Name comes back unchanged
// rather than converted, while the invalid, overlong and surrogate UTF-8 rows give nothing.
TEST_P(ServerNameParserBoundsTest, honoursEachBound)
{
    EXPECT_EQ(serverNameFromClientHello(GetParam().bytes()), GetParam().serverName);
}

// at() throws for an offset past the end instead of writing outside the buffer. Rows overwrite
// bytes at fixed offsets of the standard hello layout: 0 is the record type, 5 the handshake type,
// 43 the session id length, 44 the high byte of the cipher suite length and 80 the compression
// methods length. Bytes 3, 4 and 8 hold record and handshake lengths, which the parser ignores
// when bounding its walk.
Bytes withByte(Bytes bytes, std::size_t offset, std::uint8_t value)
{
    bytes.at(offset) = value;
    return bytes;
}

// A nonzero session id length adds that many bytes after byte 43 and shifts every later offset.
// sessionIdSkipped uses 32 to show the parser reads that length rather than assuming zero.
Bytes helloWith(std::vector<Extension> extensions, std::uint8_t sessionIdLength = 0)
{
    ClientHello hello;
    hello.sessionIdLength = sessionIdLength;
    hello.extensions = std::move(extensions);
    return hello.bytes();
}

// Extensions length field sits at 47 + s + c + m; with s = 0, 17 suites, 1 method: 47+34+1.
constexpr std::size_t kExtensionsLengthOffset = 82;

// Writes the length big-endian into bytes 82 and 83 and leaves the extensions, from byte 84 on,
// untouched. A value past the buffer, such as 0xffff, is clipped by the parser rather than
// refused.
Bytes withDeclaredExtensionsLength(Bytes bytes, std::size_t length)
{
    bytes[kExtensionsLengthOffset] = static_cast<std::uint8_t>(length >> 8);
    bytes[kExtensionsLengthOffset + 1] = static_cast<std::uint8_t>(length);
    return bytes;
}

// Shared base hello: an 8-byte extension (4 bytes of type and length, 4 of data) comes ahead of
// the server name, so a declared extensions length of 8 covers only that first extension.
const Bytes kHello = helloWith({{0x000a, {0, 2, 0, 0x1d}}, serverNameExtension("n.example")});

// With one server name extension, the name's bytes start at 93: the extension type and length take
// 84 to 87, the list length 88 and 89, the name type 90, and the name length 91 and 92. A cut at
// 95 therefore keeps only two of the name's bytes and gives nothing. Only the first server name
// extension is read, so a bad first one hides a good second one.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerNameParserBoundsTest,
    ::testing::Values(
        ParserCase{"empty", [] { return Bytes{}; }, std::nullopt},
        ParserCase{"fiveBytes", [] { return cut(kHello, 5); }, std::nullopt},
        ParserCase{"notHandshakeRecord", [] { return withByte(kHello, 0, 23); }, std::nullopt},
        ParserCase{"nineBytes", [] { return cut(kHello, 9); }, std::nullopt},
        ParserCase{"notClientHello", [] { return withByte(kHello, 5, 2); }, std::nullopt},
        ParserCase{"fortyThreeBytes", [] { return cut(kHello, 43); }, std::nullopt},
        ParserCase{"exactlyFortyFourBytes", [] { return cut(kHello, 44); }, std::nullopt},
        ParserCase{"sessionIdPastEnd", [] { return withByte(kHello, 43, 255); }, std::nullopt},
        ParserCase{"cipherSuitesPastEnd", [] { return withByte(kHello, 44, 0xff); }, std::nullopt},
        ParserCase{"compressionMethodsPastEnd", [] { return withByte(kHello, 80, 0xff); }, std::nullopt},
        ParserCase{"noExtensions", [] { return helloWith({}); }, std::nullopt},
        ParserCase{"noServerNameExtension", [] { return helloWith({{0x000a, {0, 2, 0, 0x1d}}, {0x0010, {}}}); }, std::nullopt},
        ParserCase{"nameTypeNotHostName", [] { return helloWith({serverNameExtension("n.example", 1)}); }, std::nullopt},
        ParserCase{"emptyName", [] { return helloWith({serverNameExtension("")}); }, ""},
        ParserCase{"utf8Name", [] { return helloWith({serverNameExtension("bücher.de")}); }, "bücher.de"},
        ParserCase{"invalidUtf8Name", [] { return helloWith({serverNameExtension("a\xff.de")}); }, std::nullopt},
        ParserCase{"overlongUtf8Name", [] { return helloWith({serverNameExtension("\xc0\xae.de")}); }, std::nullopt},
        ParserCase{"surrogateInName", [] { return helloWith({serverNameExtension("\xed\xa0\x80.de")}); }, std::nullopt},
        ParserCase{"nameLengthPastEnd", [] { return cut(helloWith({serverNameExtension("n.example")}), 95); }, std::nullopt},
        ParserCase{"onlyFirstServerNameCounts", [] { return helloWith({serverNameExtension("x", 1), serverNameExtension("second.example")}); }, std::nullopt},
        ParserCase{"firstOfTwoServerNames", [] { return helloWith({serverNameExtension("first.example"), serverNameExtension("second.example")}); }, "first.example"},
        ParserCase{"sessionIdSkipped", [] { return helloWith({serverNameExtension("s.example")}, 32); }, "s.example"},
        ParserCase{"recordAndHandshakeLengthsIgnored", [] { return withByte(withByte(withByte(kHello, 3, 0), 4, 1), 8, 0); }, "n.example"},
        ParserCase{"walkStopsAtDeclaredExtensionsLength", [] { return withDeclaredExtensionsLength(kHello, 8); }, std::nullopt},
        ParserCase{"declaredLengthClippedToBuffer", [] { return withDeclaredExtensionsLength(kHello, 0xffff); }, "n.example"},
        ParserCase{"extensionLengthPointsPastBuffer",
                   [] {
                       // Offset +4 from the extensions length is the high byte of the first
                       // extension's length. Writing 0xff makes that length 0xff01, far past the
                       // buffer, so the walk stops before reaching the server name.
                       Bytes bytes = helloWith({{0x0015, {0xff}}, serverNameExtension("n.example")});
                       bytes[kExtensionsLengthOffset + 4] = 0xff; // first extension's length
                       return bytes;
                   },
                   std::nullopt},
        ParserCase{"nameBoundOnlyByBuffer",
                   [] {
                       // Extension and list lengths claim 4 bytes; the name's own length wins.
                       Extension sni = serverNameExtension("long.example");
                       sni.data[1] = 1;
                       Bytes bytes = helloWith({sni});
                       // Offset +5 is the low byte of the only extension's length, which sits at
                       // 86 and 87 after its two-byte type.
                       bytes[kExtensionsLengthOffset + 5] = 4;
                       return bytes;
                   },
                   "long.example"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace halvo::filter
