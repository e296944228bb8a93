/*
 * Implements the host-name Unicode helpers with ICU's UTF-8 macros and character properties. Each
 * public function first tries a cheap ASCII pass and decodes only when non-ASCII bytes occur.
 * Decoding goes through U8_NEXT, which steps over one code point or one ill-formed subpart and
 * yields a negative value for the latter. The loops treat a negative value as neither white space
 * nor a letter. Where text is rebuilt, they keep or replace those bytes as one unit.
 */
#include "filter/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace halvo::filter::detail {
namespace {

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const std::uint8_t *bytesOf(std::string_view text)
{
    return reinterpret_cast<const std::uint8_t *>(text.data());
}

bool isWhiteSpace(UChar32 c)
{
    // U8_NEXT gives a negative value for ill-formed bytes, and the sign check keeps those from
    // u_isUWhiteSpace, so they end a trim as content would.
    return c >= 0 && u_isUWhiteSpace(c);
}

bool isAsciiWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Decodes the whole text: begin is the first byte after the leading white space, and end is the
// byte after the last code point that is not white space. For example, C2 A0 'a' 'b' E3 80 80
// (U+00A0, ab, U+3000) gives begin 2 and end 4, so the result is "ab". An all-white-space text
// leaves end at begin and comes back empty.
std::string_view trimNonAsciiWhiteSpace(std::string_view text)
{
    const std::uint8_t *s = bytesOf(text);
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t begin = 0;
    while (begin < length) {
        std::int64_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!isWhiteSpace(c))
            break;
        begin = next;
    }
    // Walk forward to the end of the last code point that is not white space: stepping
    // backwards cannot tell an ill-formed tail from a well-formed one as cheaply.
    std::int64_t end = begin;
    for (std::int64_t i = begin; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (!isWhiteSpace(c))
            end = i;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

} // namespace

std::string_view trimUnicodeWhitespace(std::string_view text)
{
    // ASCII ends are decided byte by byte; only a non-ASCII end needs decoding.
    while (!text.empty() && isAsciiWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiWhiteSpace(text.back()))
        text.remove_suffix(1);
    // After the byte trim, ends that are both ASCII cannot be white space, so no decoding is
    // needed; an empty text also returns here.
    const bool asciiEnds = text.empty()
        || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80);
    return asciiEnds ? text : trimNonAsciiWhiteSpace(text);
}

std::string toLowerUnicode(std::string_view text)
{
    // The first pass lowers ASCII letters into out and notes whether any byte is non-ASCII; an
    // all-ASCII text is finished after it.
    std::string out(text.size(), '\0');
    bool ascii = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (ascii)
        return out;
    out.clear();
    // Lowering can lengthen the text, since U+0130 grows from two bytes to three, hence the extra
    // room.
    out.reserve(text.size() + 8);
    const std::uint8_t *s = bytesOf(text);
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        if (c == 0x0130) { // LATIN CAPITAL LETTER I WITH DOT ABOVE → i + COMBINING DOT ABOVE
            out.append("i\xCC\x87");
            continue;
        }
        std::uint8_t encoded[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(encoded, n, u_tolower(c)); // a valid code point fits U8_MAX_LENGTH
        out.append(reinterpret_cast<const char *>(encoded), static_cast<std::size_t>(n));
    }
    return out;
}

bool containsLetter(std::string_view text)
{
    if (isAscii(text)) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    }
    const std::uint8_t *s = bytesOf(text);
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && u_isalpha(c))
            return true;
    }
    return false;
}

bool isValidUtf8(std::string_view bytes)
{
    if (isAscii(bytes))
        return true;
    const std::uint8_t *s = bytesOf(bytes);
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string replacingInvalidUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    const std::uint8_t *s = bytesOf(bytes);
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U+FFFD is EF BF BD in UTF-8, so the bytes 61 FF 62 become 61 EF BF BD 62, five bytes.
        if (c < 0)
            out.append("\xEF\xBF\xBD");
        else
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

} // namespace halvo::filter::detail
