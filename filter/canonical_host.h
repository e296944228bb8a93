#pragma once

#include <string>
#include <string_view>

namespace halvo::filter {

// The form in which hosts and list entries are compared: Unicode white space trimmed,
// lower-cased, scheme, path and port cut off, trailing dots and one leading "www." removed.
// "https://WWW.Example.com:8443/x" → "example.com". May be empty. Pure; never fails (bytes
// that are not UTF-8 pass through unchanged).
std::string canonicalHost(std::string_view text);

} // namespace halvo::filter
