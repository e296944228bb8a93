/*
 * Escapes log text in runs: plain printable ASCII is copied in blocks, and each other byte or
 * UTF-8 sequence is spelled out or kept. ICU's U8_NEXT decodes the multi-byte sequences.
 */
#include "filter/linux/log_text.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace halvo::filtersvc {
namespace {

constexpr auto kPlainAscii = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c)
        plain[std::size_t(c)] = c != '\\';
    return plain;
}();

// A table, not three comparisons: every line of the log passes through here.
bool isPlainAscii(unsigned char c)
{
    return kPlainAscii[c];
}

bool isHiddenControl(UChar32 c)
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x061c;
}

void appendHex(std::string &out, const char *format, unsigned value)
{
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

} // namespace

void appendEscapedLogText(std::string &out, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t plain = i;
        while (plain < text.size() && isPlainAscii(static_cast<unsigned char>(text[plain])))
            ++plain;
        out.append(text, i, plain - i);
        i = plain;
        if (i == text.size())
            break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: appendHex(out, "\\x%02x", c); break;
            }
            ++i;
            continue;
        }
        // U8_NEXT advances next past the sequence and sets codePoint negative on invalid UTF-8;
        // then only the lead byte is escaped and decoding resumes at the next byte, so e.g. 0xC3
        // followed by 'A' gives \xc3 then A.
        std::int64_t next = std::int64_t(i);
        UChar32 codePoint;
        U8_NEXT(reinterpret_cast<const std::uint8_t *>(text.data()), next, std::int64_t(text.size()), codePoint);
        if (codePoint < 0) {
            appendHex(out, "\\x%02x", c);
            ++i;
            continue;
        }
        if (isHiddenControl(codePoint))
            appendHex(out, "\\u%04x", unsigned(codePoint));
        else
            out.append(text, i, std::size_t(next) - i);
        i = std::size_t(next);
    }
}

} // namespace halvo::filtersvc
