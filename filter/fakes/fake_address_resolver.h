#pragma once
// An AddressResolver answering from a table and recording every name asked for. Lookups may
// come from several threads; set the table up before the first one.

#include "filter/address_resolver.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::filter {

class FakeAddressResolver final : public AddressResolver {
public:
    void setAddresses(const std::string &host, std::vector<std::string> addresses)
    {
        _answers[host] = std::move(addresses);
    }
    // In the order the calls arrived.
    std::vector<std::string> lookups() const
    {
        std::lock_guard lock(_mutex);
        return _lookups;
    }

    // AddressResolver
    std::vector<std::string> lookupAddresses(const std::string &host) override
    {
        {
            std::lock_guard lock(_mutex);
            _lookups.push_back(host);
        }
        auto it = _answers.find(host);
        return it == _answers.end() ? std::vector<std::string>{} : it->second;
    }

private:
    std::map<std::string, std::vector<std::string>> _answers;
    mutable std::mutex _mutex;
    std::vector<std::string> _lookups;
};

} // namespace halvo::filter
