/*
 * Walks a TLS ClientHello by fixed offsets and length fields to its server_name extension and
 * returns the first host name there. Each index is checked against the buffer size n before it is
 * read.
 */
#include "filter/server_name_parser.h"

#include "filter/unicode_text.h"

#include <cstddef>
#include <string_view>

namespace halvo::filter {
namespace {

constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kClientHello = 1;
constexpr std::size_t kServerNameExtension = 0;
constexpr std::uint8_t kHostNameType = 0;

} // namespace

std::optional<std::string> serverNameFromClientHello(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    auto be16 = [&](std::size_t i) { return static_cast<std::size_t>(b[i]) << 8 | b[i + 1]; };

    if (n <= 5 || b[0] != kHandshakeRecord)
        return std::nullopt;
    if (n < 10 || b[5] != kClientHello)
        return std::nullopt;
    if (n < 44)
        return std::nullopt;
    // Bytes 0–4 are the record header, 5 the handshake type, 6–8 its length, 9–10 the client
    // version and 11–42 the random, so the session id length is byte 43.
    const std::size_t s = b[43];
    if (45 + s >= n)
        return std::nullopt;
    const std::size_t c = be16(44 + s);
    // For example, a 32-byte session id and 4 bytes of cipher suites put the compression length at
    // q = 46 + 32 + 4 = 82.
    const std::size_t q = 46 + s + c;
    if (q >= n)
        return std::nullopt;
    const std::size_t m = b[q];
    if (q + m + 2 >= n)
        return std::nullopt;
    const std::size_t extensionsLength = q + m + 1;
    // The end of the extensions is capped at n, so a declared length past the buffer cannot carry
    // the walk beyond it.
    const std::size_t end = std::min(extensionsLength + 2 + be16(extensionsLength), n);
    std::size_t p = extensionsLength + 2;
    while (p + 4 <= end) {
        const std::size_t type = be16(p);
        const std::size_t length = be16(p + 2);
        if (type != kServerNameExtension) {
            p += 4 + length;
            continue;
        }
        // The name is bounded by the buffer only, not by its extension's or list's length.
        if (p + 9 > n || b[p + 6] != kHostNameType)
            return std::nullopt;
        const std::size_t k = be16(p + 7);
        if (p + 9 + k > n)
            return std::nullopt;
        const std::string_view name(reinterpret_cast<const char *>(b.data() + p + 9), k);
        if (!detail::isValidUtf8(name))
            return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

} // namespace halvo::filter
