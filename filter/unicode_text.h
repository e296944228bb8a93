#pragma once
// The few Unicode operations host names need, on UTF-8 text. Bytes that are not UTF-8 are kept
// as they are and count as neither white space nor letters.

#include <string>
#include <string_view>

namespace halvo::filter::detail {

// Without leading and trailing White_Space code points (tab, line feed … carriage return,
// space, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimUnicodeWhitespace(std::string_view text);

// Full-text lower case: every code point's Unicode lower-case mapping (ICU), with the one
// unconditional multi-character mapping, U+0130 → "i̇"; no locale or context rules (Σ becomes
// σ even at a word's end, as IDNA maps it in host names).
std::string toLowerUnicode(std::string_view text);

// True when some code point has the general category Letter (Lu, Ll, Lt, Lm, Lo).
bool containsLetter(std::string_view text);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view bytes);

// The text with each ill-formed UTF-8 sequence (maximal subpart) replaced by U+FFFD.
std::string replacingInvalidUtf8(std::string_view bytes);

} // namespace halvo::filter::detail
