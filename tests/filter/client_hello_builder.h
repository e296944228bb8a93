/*
 * Produces a TLS ClientHello as bytes: a 5-byte record header, a 4-byte handshake header, and a
 * body whose session id, cipher suite and compression lengths can be set. Extensions are written
 * in the given order, each with its type and length. typicalClientHello gives a realistic starting
 * point, splitIntoRecords spreads one hello over several records, and serverNameEnd finds where
 * the name ends so tests can cut the bytes there.
 */
#pragma once
// Builds TLS ClientHello bytes field by field, so tests can place every length and the server
// name exactly where a bound is tested.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::filter::testing {

struct Extension {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> data;
};

// Writes the low 16 bits big-endian, and any higher bits are dropped. For example, 0x1234 becomes
// 0x12 0x34.
inline void appendBe16(std::vector<std::uint8_t> &out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void appendText(std::vector<std::uint8_t> &out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// The data of a server_name extension with one entry.
inline Extension serverNameExtension(std::string_view name, std::uint8_t nameType = 0)
{
    Extension extension;
    // The list length counts the type byte and the 2-byte name length as well: "a.b" gives 6, then
    // type 0, then length 3.
    appendBe16(extension.data, name.size() + 3);
    extension.data.push_back(nameType);
    appendBe16(extension.data, name.size());
    appendText(extension.data, name);
    return extension;
}

// The defaults are a 32-byte session id, 17 cipher suites and one compression method. Each can be
// changed so that a length lands on the bound under test.
struct ClientHello {
    std::uint8_t sessionIdLength = 32;
    std::size_t cipherSuiteCount = 17;
    std::uint8_t compressionMethodCount = 1;
    std::vector<Extension> extensions;

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> body;
        body.push_back(0x03);
        body.push_back(0x03);
        body.insert(body.end(), 32, 0x11); // random
        body.push_back(sessionIdLength);
        body.insert(body.end(), sessionIdLength, 0x22);
        // The suite list length is in bytes: 17 suites give 34, with codes counting up from
        // 0x1301.
        appendBe16(body, cipherSuiteCount * 2);
        for (std::size_t i = 0; i < cipherSuiteCount; ++i)
            appendBe16(body, 0x1301 + i);
        body.push_back(compressionMethodCount);
        body.insert(body.end(), compressionMethodCount, 0x00);
        std::vector<std::uint8_t> extensionBytes;
        for (const Extension &extension : extensions) {
            appendBe16(extensionBytes, extension.type);
            appendBe16(extensionBytes, extension.data.size());
            extensionBytes.insert(extensionBytes.end(), extension.data.begin(), extension.data.end());
        }
        appendBe16(body, extensionBytes.size());
        body.insert(body.end(), extensionBytes.begin(), extensionBytes.end());

        // Record type 22 is a handshake. The record length adds the 4-byte handshake header to the
        // body. That header is type 1 followed by a 24-bit body length, written as its high byte
        // and then the low 16 bits.
        std::vector<std::uint8_t> out{22, 0x03, 0x01};
        appendBe16(out, body.size() + 4);
        out.push_back(1);
        out.push_back(static_cast<std::uint8_t>(body.size() >> 16));
        appendBe16(out, body.size() & 0xffff);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// A typical hello: a few extensions, the server name among them.
inline ClientHello typicalClientHello(std::string_view serverName)
{
    ClientHello hello;
    // The server name sits second, so a parser has to skip an extension before it and still be
    // able to skip the ones after it.
    hello.extensions = {
        {0xff01, {0x00}},
        serverNameExtension(serverName),
        {0x000b, {0x03, 0x00, 0x01, 0x02}},
        {0x000a, {0x00, 0x04, 0x00, 0x1d, 0x00, 0x17}},
        {0x0010, {0x00, 0x0c, 0x02, 'h', '2', 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1'}},
        {0x002b, {0x04, 0x03, 0x04, 0x03, 0x03}},
        {0x0033, std::vector<std::uint8_t>(38, 0x44)},
    };
    return hello;
}

// The same handshake cut into TLS records of at most `size` payload bytes each.
inline std::vector<std::uint8_t> splitIntoRecords(const std::vector<std::uint8_t> &record, std::size_t size)
{
    std::vector<std::uint8_t> out;
    for (std::size_t start = 5; start < record.size(); start += size) {
        const std::size_t length = std::min(size, record.size() - start);
        out.insert(out.end(), record.begin(), record.begin() + 3);
        appendBe16(out, length);
        out.insert(out.end(), record.begin() + std::ptrdiff_t(start), record.begin() + std::ptrdiff_t(start + length));
    }
    return out;
}

// The offset just past the name's bytes in `hello`.
inline std::size_t serverNameEnd(const std::vector<std::uint8_t> &hello, std::string_view name)
{
    // Finds the first occurrence of the name in the raw bytes, so it relies on the name appearing
    // nowhere earlier in the hello.
    const std::string text(hello.begin(), hello.end());
    return text.find(name) + name.size();
}

} // namespace halvo::filter::testing
