#pragma once

#include "filter/address_resolver.h"

#include <string>
#include <vector>

namespace halvo::filter {

// The system resolver: getaddrinfo (any family, stream sockets), each result turned into text
// by getnameinfo(NI_NUMERICHOST). Empty on any lookup error; results that do not convert are
// skipped.
std::vector<std::string> lookupAddresses(const std::string &host);

class SystemAddressResolver final : public AddressResolver {
public:
    // AddressResolver
    std::vector<std::string> lookupAddresses(const std::string &host) override
    {
        return filter::lookupAddresses(host);
    }
};

// Makes no lookups at all (the check tool without --resolve).
class NoAddressResolver final : public AddressResolver {
public:
    // AddressResolver
    std::vector<std::string> lookupAddresses(const std::string &) override { return {}; }
};

} // namespace halvo::filter
