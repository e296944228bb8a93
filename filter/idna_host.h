#pragma once
// Host names are matched in their ASCII form: a list entry written in Unicode ("bücher.de")
// names the same host as the A-labels a client puts in its server name ("xn--bcher-kva.de").

#include <optional>
#include <string>
#include <string_view>

namespace halvo::filter {

// A host in canonical form (canonicalHost) as A-labels: IDNA 2008 with the UTS #46 mapping
// (non-transitional, as browsers resolve names), by libidn2. ASCII text comes back unchanged;
// absent when the name holds other characters and is no valid internationalised domain name.
std::optional<std::string> asciiHost(std::string_view canonicalHost);

// asciiHost, or the canonical host itself when it has no ASCII form: such a host can still
// match an entry by its ASCII labels at the end.
std::string matchableHost(std::string_view canonicalHost);

} // namespace halvo::filter
