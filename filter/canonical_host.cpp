#include "filter/canonical_host.h"

#include "filter/unicode_text.h"

namespace halvo::filter {
namespace {

bool startsWithWwwDot(std::string_view text)
{
    // Lower-casing maps no other code point to ASCII 'w', so this is "lower-cased text starts
    // with www." without lower-casing first.
    return text.size() >= 4 && (text[0] | 0x20) == 'w' && (text[1] | 0x20) == 'w'
        && (text[2] | 0x20) == 'w' && text[3] == '.';
}

} // namespace

// The cuts look only for ':', '/' and '.', which lower-casing neither creates nor removes, so
// they are made on the original text and only the kept part is lower-cased: one copy per call.
std::string canonicalHost(std::string_view text)
{
    std::string_view host = detail::trimUnicodeWhitespace(text);
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos)
        host.remove_prefix(scheme + 3);
    if (const auto slash = host.find('/'); slash != std::string_view::npos)
        host = host.substr(0, slash);
    if (const auto colon = host.find(':'); colon != std::string_view::npos)
        host = host.substr(0, colon);
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (startsWithWwwDot(host))
        host.remove_prefix(4);
    return detail::toLowerUnicode(host);
}

} // namespace halvo::filter
