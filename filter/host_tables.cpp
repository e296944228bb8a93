/*
 * Keeps the built-in host tables as function-local statics, built on first use and then only read,
 * and answers the two host tests against them. The DoH test is an exact set lookup plus a suffix
 * test under two resolver domains. The never-blocked test walks its small table with a suffix
 * match that respects label boundaries.
 */
#include "filter/host_tables.h"

namespace halvo::filter {
namespace {

bool equalsOrLiesUnder(std::string_view host, std::string_view domain)
{
    // The suffix must begin at a label boundary: "a.example.com" lies under "example.com", but
    // "badexample.com" does not, because the character before the suffix is 'd' and not '.'.
    return host == domain
        || (host.size() > domain.size() && host.ends_with(domain)
            && host[host.size() - domain.size() - 1] == '.');
}

bool liesUnder(std::string_view host, std::string_view domain)
{
    // This excludes the domain itself. The two domains are caught anyway, because both names are
    // also entries of the exact set.
    return host != domain && equalsOrLiesUnder(host, domain);
}

} // namespace

const StringSet &dohHosts()
{
    static const StringSet hosts{
        // Google Public DNS
        "dns.google",
        "dns.google.com",
        "google-public-dns-a.google.com",
        // Cloudflare
        std::string(kCloudflareDohDomain),
        "mozilla.cloudflare-dns.com",
        "chrome.cloudflare-dns.com",
        "security.cloudflare-dns.com",
        "family.cloudflare-dns.com",
        // Cloudflare's public resolver 1.1.1.1
        "one.one.one.one",
        // OpenDNS
        "doh.opendns.com",
        // Quad9
        "dns.quad9.net",
        // AdGuard
        "dns.adguard.com",
        "dns.adguard-dns.com",
        // NextDNS
        std::string(kNextDnsHost),
        // CleanBrowsing
        "doh.cleanbrowsing.org",
    };
    return hosts;
}

const StringSet &neverBlockedHosts()
{
    static const StringSet hosts{"music.youtube.com"};
    return hosts;
}

const StringSet &unresolvedDomains()
{
    static const StringSet domains{"youtube.com"};
    return domains;
}

bool isDohHost(std::string_view canonicalHost)
{
    return dohHosts().contains(canonicalHost) || liesUnder(canonicalHost, kCloudflareDohDomain)
        || liesUnder(canonicalHost, kNextDnsHost);
}

bool isNeverBlockedHost(std::string_view canonicalHost)
{
    // A linear scan is needed because the match is by suffix, and a set lookup cannot find that.
    for (const std::string &host : neverBlockedHosts()) {
        if (equalsOrLiesUnder(canonicalHost, host))
            return true;
    }
    return false;
}

} // namespace halvo::filter
