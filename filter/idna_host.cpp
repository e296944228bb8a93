/*
 * Converts canonical host names to their ASCII A-label form with libidn2, passing ASCII through
 * untouched. matchableHost falls back to the canonical text when no ASCII form exists.
 */
#include "filter/idna_host.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace halvo::filter {

std::optional<std::string> asciiHost(std::string_view canonicalHost)
{
    const bool ascii = std::all_of(canonicalHost.begin(), canonicalHost.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Pure ASCII is returned without calling libidn2, so ASCII names that libidn2 would reject
    // still come back as they are.
    if (ascii)
        return std::string(canonicalHost);
    // An embedded NUL would cut the C string libidn2 reads, so such names get no ASCII form.
    if (canonicalHost.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string input(canonicalHost);
    char *output = nullptr;
    if (idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
        return std::nullopt;
    // The buffer libidn2 allocated is released through idn2_free when the function returns, after
    // it has been copied.
    const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
    return std::string(output);
}

std::string matchableHost(std::string_view canonicalHost)
{
    // When the conversion fails, the canonical text is kept, so it can still match by its trailing
    // ASCII labels.
    return asciiHost(canonicalHost).value_or(std::string(canonicalHost));
}

} // namespace halvo::filter
