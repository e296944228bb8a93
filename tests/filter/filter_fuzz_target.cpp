// libFuzzer target over the filter's handling of outside bytes. The first byte modulo 3 picks
// what the rest is:
//   0: a flow's first outbound bytes → serverNameFromClientHello and the outbound decision,
//      whose log must name exactly the server name found;
//   1: a block list and a host separated by '\n' → the indexed domain rule must agree with the
//      literal scan over the list;
//   2: a flow description (host name, endpoint host, port, URL host separated by '\n') → the
//      new-flow decision, which may peek only at flows without a host name.

#include "filter/blocked_host.h"
#include "filter/flow_decision.h"
#include "filter/flow_host_name.h"
#include "filter/handshake_records.h"
#include "filter/outbound_data_decision.h"
#include "filter/recording_filter_log.h"
#include "filter/server_name_parser.h"
#include "linear_domain_rule.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace halvo::filter;

void checkOutboundBytes(std::span<const std::uint8_t> bytes)
{
    static const FilterState state({"a.b", "youtube.com", "example.com"}, {"192.0.2.1"});
    std::vector<std::uint8_t> gathered;
    const auto name = serverNameFromClientHello(
        gatherHandshakeRecords(bytes.first(std::min(bytes.size(), kPeekOutboundBytes)), gathered));
    RecordingFilterLog log;
    const DataVerdict verdict = handleOutboundData(bytes, state, log);
    if (!name && (verdict != DataVerdict::Allow || log.lines().size() != 1))
        std::abort();
    if (name && log.lines().front() != "SNI=" + *name)
        std::abort();
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.emplace_back(text.substr(start, end - start));
    lines.emplace_back(text.substr(start));
    return lines;
}

void checkDomainRule(std::string_view text)
{
    std::vector<std::string> lines = splitLines(text);
    const std::string host = std::move(lines.back());
    lines.pop_back();
    const FilterState state(lines, {});
    if (isBlockedHost(host, state) != halvo::filter::testing::isBlockedHostLinear(host, lines))
        std::abort();
}

void checkNewFlow(std::uint8_t flags, std::string_view text)
{
    static const FilterState state({"a.b", "youtube.com"}, {"192.0.2.1", "2001:db8::1"});
    std::vector<std::string> fields = splitLines(text);
    fields.resize(4);
    auto present = [&](int i) { return (flags >> i & 1) ? std::optional(fields[i]) : std::nullopt; };
    const FlowInfo flow{.isSocketFlow = (flags & 0x10) != 0,
                        .remoteHostname = present(0),
                        .endpointHost = present(1),
                        .endpointPort = present(2),
                        .socketProtocol = (flags & 0x20) ? 17 : 6,
                        .socketType = (flags & 0x40) ? 2 : 1,
                        .urlHost = present(3)};
    RecordingFilterLog log;
    const FlowVerdict verdict = handleNewFlow(flow, state, log);
    const auto host = flowHostName(flow);
    if (verdict == FlowVerdict::PeekOutbound && (!flow.isSocketFlow || (host && !host->empty())))
        std::abort();
    if (verdict == FlowVerdict::Drop && log.lines().empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char *>(rest.data()), rest.size());
    switch (data[0] % 3) {
    case 0: checkOutboundBytes(rest); break;
    case 1: checkDomainRule(text); break;
    default: checkNewFlow(rest[0], text.substr(1)); break;
    }
    return 0;
}
