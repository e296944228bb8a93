#pragma once
// Seam for name lookups. Called from several threads at once (implementations are thread-safe);
// blocks until the answer. A name that does not resolve gives an empty list (never an error).

#include <string>
#include <vector>

namespace halvo::filter {

class AddressResolver {
public:
    virtual ~AddressResolver() = default;
    // The numeric addresses (IPv4 dotted decimal, IPv6 text form) of `host`, in the resolver's
    // order; may hold duplicates.
    virtual std::vector<std::string> lookupAddresses(const std::string &host) = 0;
};

} // namespace halvo::filter
