// libFuzzer target over the filter's handling of outside bytes. The first byte picks what the
// rest is:
//   even: a flow's first outbound bytes → serverNameFromClientHello and the outbound decision,
//         whose log must name exactly the server name found;
//   odd:  a block list and a host separated by '\n' → the indexed domain rule must agree with
//         the literal scan over the list.

#include "filter/blocked_host.h"
#include "filter/outbound_data_decision.h"
#include "filter/recording_filter_log.h"
#include "filter/server_name_parser.h"
#include "linear_domain_rule.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace halvo::filter;

void checkOutboundBytes(std::span<const std::uint8_t> bytes)
{
    static const FilterState state({"a.b", "youtube.com", "example.com"}, {"192.0.2.1"});
    const auto name = serverNameFromClientHello(bytes);
    RecordingFilterLog log;
    const DataVerdict verdict = handleOutboundData(bytes, state, log);
    if (bytes.size() <= kPeekOutboundBytes) {
        if (!name && (verdict != DataVerdict::Allow || log.lines().size() != 1))
            std::abort();
        if (name && log.lines().front() != "SNI=" + *name)
            std::abort();
    }
}

void checkDomainRule(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.emplace_back(text.substr(start, end - start));
    const std::string host(text.substr(start));
    const FilterState state(lines, {});
    if (isBlockedHost(host, state) != halvo::filter::testing::isBlockedHostLinear(host, lines))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        checkOutboundBytes(rest);
    else
        checkDomainRule(std::string_view(reinterpret_cast<const char *>(rest.data()), rest.size()));
    return 0;
}
