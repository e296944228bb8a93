/*
 * Builds the filter state from a vendor configuration and runs the provider over it.
 * loadFilterState reads the lists and adds the addresses resolved for the domains to the
 * configured IPs. start or startWithState installs the result and logs it, and the verdict calls
 * pass the current state to the flow and outbound-data decisions.
 */
#include "filter/filter_data_provider.h"

#include "filter/flow_decision.h"
#include "filter/outbound_data_decision.h"
#include "filter/pre_resolve.h"
#include "filter/vendor_configuration.h"

#include <nlohmann/json.hpp>

#include <string>

namespace halvo::filter {
namespace {

std::string joinedWithCommas(const std::vector<std::string> &values)
{
    // {"a", "b"} gives "a,b"; an empty list gives an empty string.
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += values[i];
    }
    return joined;
}

} // namespace

FilterState loadFilterState(const nlohmann::json &vendorConfiguration, AddressResolver &resolver)
{
    VendorConfiguration configuration = readVendorConfiguration(vendorConfiguration);
    StringSet blockedIPs(configuration.ips.begin(), configuration.ips.end());
    // Resolved addresses join the configured ones in the one set that the IP check consults.
    for (std::string address : preResolveBlockedDomains(configuration.domains, resolver))
        blockedIPs.insert(std::move(address));
    return FilterState(std::move(configuration.domains), std::move(blockedIPs));
}

FilterDataProvider::FilterDataProvider(FilterLog &log, AddressResolver &resolver)
    : _log(log)
    , _resolver(resolver)
{
}

void FilterDataProvider::start(const nlohmann::json &vendorConfiguration)
{
    startWithState(loadFilterState(vendorConfiguration, _resolver));
}

void FilterDataProvider::startWithState(FilterState state)
{
    _state = std::move(state);
    _log.write("Halvo filter started \u2014 domains=" + joinedWithCommas(_state.blockedDomains())
               + " ips=" + std::to_string(_state.blockedIPs().size()));
    // Entries the index left out are logged one per line, after the start line.
    for (const std::string &entry : _state.domainIndex().invalidEntries())
        _log.write("skipping list entry " + entry + ": not a valid internationalised domain name");
}

void FilterDataProvider::stop(std::int64_t reason)
{
    _log.write("Halvo filter stopped (" + std::to_string(reason) + ")");
}

FlowVerdict FilterDataProvider::handleNewFlow(const FlowInfo &flow)
{
    return filter::handleNewFlow(flow, _state, _log);
}

DataVerdict FilterDataProvider::handleOutboundData(std::span<const std::uint8_t> bytes)
{
    return filter::handleOutboundData(bytes, _state, _log);
}

} // namespace halvo::filter
