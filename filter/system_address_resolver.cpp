/*
 * Resolves a host through getaddrinfo and turns each returned socket address into numeric text
 * with getnameinfo, keeping the order in which getaddrinfo lists them.
 */
#include "filter/system_address_resolver.h"

#include "filter/unicode_text.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace halvo::filter {
namespace {

// getnameinfo's NI_MAXHOST
constexpr std::size_t kHostBufferSize = 1025;

} // namespace

std::vector<std::string> lookupAddresses(const std::string &host)
{
    // A C string ends at the first NUL: such a name would be looked up cut short.
    if (host.find('\0') != std::string::npos)
        return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return {};
    // The unique_ptr frees the result list with freeaddrinfo on every return after a successful
    // lookup.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(results, &freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo *result = results; result != nullptr; result = result->ai_next) {
        char buffer[kHostBufferSize] = {};
        if (getnameinfo(result->ai_addr, result->ai_addrlen, buffer, sizeof buffer, nullptr, 0,
                        NI_NUMERICHOST)
            != 0)
            continue;
        // strnlen bounds the length by the buffer, and replacingInvalidUtf8 makes each address
        // valid UTF-8.
        addresses.push_back(detail::replacingInvalidUtf8(std::string_view(buffer, strnlen(buffer, sizeof buffer))));
    }
    return addresses;
}

} // namespace halvo::filter
