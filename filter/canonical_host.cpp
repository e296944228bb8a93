#include "filter/canonical_host.h"

#include "filter/unicode_text.h"

namespace halvo::filter {

std::string canonicalHost(std::string_view text)
{
    std::string lowered = detail::toLowerUnicode(detail::trimUnicodeWhitespace(text));
    std::string_view host = lowered;
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos)
        host.remove_prefix(scheme + 3);
    if (const auto slash = host.find('/'); slash != std::string_view::npos)
        host = host.substr(0, slash);
    if (const auto colon = host.find(':'); colon != std::string_view::npos)
        host = host.substr(0, colon);
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.starts_with("www."))
        host.remove_prefix(4);
    return std::string(host);
}

} // namespace halvo::filter
