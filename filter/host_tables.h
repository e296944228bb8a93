#pragma once
// The built-in host tables, fixed for the life of the process. Every entry is in canonical form.

#include "filter/string_set.h"

#include <string_view>

namespace halvo::filter {

// Hosts of public DNS-over-HTTPS resolvers; a flow to one of them is dropped.
const StringSet &dohHosts();
// A host under one of these domains is a resolver too (per-profile and per-product names).
inline constexpr std::string_view kCloudflareDohDomain = "cloudflare-dns.com";
inline constexpr std::string_view kNextDnsHost = "dns.nextdns.io";

// These hosts and the hosts under them are never blocked by the domain rule.
const StringSet &neverBlockedHosts();

// Domains whose addresses are not looked up at start (a never-blocked host lives under them).
const StringSet &unresolvedDomains();

// The encrypted-DNS test, for a host in canonical form.
bool isDohHost(std::string_view canonicalHost);

// True when the canonical host is, or lies under, an entry of neverBlockedHosts().
bool isNeverBlockedHost(std::string_view canonicalHost);

} // namespace halvo::filter
