#include "filter/linux/rule_set.h"

#include "filter/linux/flow_mark.h"

#include <cstdio>

namespace halvo::filtersvc {
namespace {

std::string hex(std::uint32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

std::string masked(FlowMark mark)
{
    return hex(static_cast<std::uint32_t>(mark)) + "/" + hex(kFlowMarkMask);
}

// u32 tests that the TCP segment carries at least 4 payload bytes: without extension headers
// for IPv6 (those flows simply stay unpeeked and pass).
const char *tcpPayloadU32(IpFamily family)
{
    return family == IpFamily::V4 ? "0>>22&0x3C@12>>26&0x3C@0&0=0" : "52>>26&0x3C@40&0=0";
}

} // namespace

std::string xtRestoreScript(IpFamily family, const RuleOptions &options)
{
    const std::string chain = kXtChain;
    const std::string rule = "-A " + chain + " ";
    const std::string queue = " -j NFQUEUE --queue-num " + std::to_string(options.queueNum) + " --queue-bypass\n";
    const std::string masks = " --nfmask " + hex(kFlowMarkMask) + " --ctmask " + hex(kFlowMarkMask);
    const std::string peek = "-m connmark --mark " + masked(FlowMark::Peek);
    const std::string tcpPeek = "-p tcp " + peek + " -m u32 --u32 \"" + tcpPayloadU32(family) + "\"";
    const std::string udpPeek = "-p udp " + peek;
    const std::string unreachable = family == IpFamily::V4 ? "icmp-port-unreachable" : "icmp6-port-unreachable";

    std::string s;
    s += "*mangle\n";
    s += ":" + chain + " - [0:0]\n";
    s += "-I OUTPUT 1 -j " + chain + "\n";
    s += rule + "-o lo -j RETURN\n";
    s += rule + "-m connmark --mark " + masked(FlowMark::Allow) + " -j RETURN\n";
    s += rule + "-m connmark --mark " + masked(FlowMark::Drop) + " -j RETURN\n";
    for (const char *proto : {"tcp", "udp"}) {
        s += rule + "-p " + proto + " -m connmark --mark " + masked(FlowMark::Unjudged)
            + " -m conntrack --ctstate NEW" + queue;
    }
    // A flow under peek keeps its decision only in the conntrack mark: restore it into the
    // packet mark before queueing, or the service takes the segment for a new flow.
    for (const std::string &match : {tcpPeek, udpPeek}) {
        s += rule + match + " -j CONNMARK --restore-mark" + masks + "\n";
        s += rule + match + queue;
    }
    s += "COMMIT\n";
    s += "*filter\n";
    s += ":" + chain + " - [0:0]\n";
    s += "-I OUTPUT 1 -j " + chain + "\n";
    // The reset or ICMP error of a reject comes back through lo, related to the flow.
    s += rule + "-o lo -j RETURN\n";
    s += rule + "-m mark ! --mark " + masked(FlowMark::Unjudged) + " -j CONNMARK --save-mark" + masks + "\n";
    const std::string dropped = "-m connmark --mark " + masked(FlowMark::Drop) + " -m conntrack --ctdir ORIGINAL";
    s += rule + "-p tcp " + dropped + " -j REJECT --reject-with tcp-reset\n";
    s += rule + dropped + " -j REJECT --reject-with " + unreachable + "\n";
    s += "COMMIT\n";
    return s;
}

std::string nftScript(const RuleOptions &options)
{
    const std::string table = kNftTable;
    const std::string mask = hex(kFlowMarkMask);
    const std::string keep = hex(~kFlowMarkMask);
    const auto value = [](FlowMark mark) { return hex(static_cast<std::uint32_t>(mark)); };
    const std::string ctIs = "ct mark & " + mask + " == ";
    const std::string queue = " queue num " + std::to_string(options.queueNum) + " bypass\n";
    const std::string restorePeek = " meta mark set meta mark & " + keep + " | " + value(FlowMark::Peek);

    std::string s;
    s += "table inet " + table + "\n";
    s += "delete table inet " + table + "\n";
    s += "table inet " + table + " {\n";
    s += "  chain queue_out {\n";
    s += "    type route hook output priority mangle; policy accept;\n";
    s += "    oifname \"lo\" return\n";
    s += "    " + ctIs + value(FlowMark::Allow) + " return\n";
    s += "    " + ctIs + value(FlowMark::Drop) + " return\n";
    s += "    " + ctIs + value(FlowMark::Unjudged) + " ct state new meta l4proto { tcp, udp }" + queue;
    s += "    " + ctIs + value(FlowMark::Peek) + " meta l4proto tcp @ih,0,8 >= 0x0" + restorePeek + queue;
    s += "    " + ctIs + value(FlowMark::Peek) + " meta l4proto udp" + restorePeek + queue;
    s += "  }\n";
    s += "  chain reject_out {\n";
    s += "    type filter hook output priority filter; policy accept;\n";
    s += "    oifname \"lo\" return\n";
    // nft 1.0 cannot OR one register into another: one constant rule per decision.
    for (FlowMark mark : {FlowMark::Allow, FlowMark::Peek, FlowMark::Drop}) {
        s += "    meta mark & " + mask + " == " + value(mark) + " ct mark set ct mark & " + keep + " | "
            + value(mark) + "\n";
    }
    const std::string dropped = "ct direction original " + ctIs + value(FlowMark::Drop);
    s += "    " + dropped + " meta l4proto tcp reject with tcp reset\n";
    s += "    " + dropped + " reject with icmpx type port-unreachable\n";
    s += "  }\n";
    s += "}\n";
    return s;
}

std::string nftQueueProbeScript(const RuleOptions &options)
{
    return "table inet halvo_filter_probe {\n"
           "  chain probe {\n"
           "    type filter hook output priority filter; policy accept;\n"
           "    meta l4proto 253 queue num "
        + std::to_string(options.queueNum) + " bypass\n  }\n}\n";
}

std::string toString(RuleForm form)
{
    return form == RuleForm::Xt ? "xt" : "native";
}

} // namespace halvo::filtersvc
