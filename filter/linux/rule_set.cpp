#include "filter/linux/rule_set.h"

#include "filter/linux/flow_mark.h"

#include <cstdio>
#include <vector>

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

// u32 tests that a TCP segment carries payload. Four bytes or more are read directly: the read
// fails on a shorter packet. A client may send its first 1 to 3 bytes alone, and u32 cannot
// subtract, but every header before the payload is a multiple of 4 bytes long (IPv4 and TCP
// header lengths count 32-bit words, IPv6 extension headers 8-byte units), so the packet's
// length modulo 4 is the payload's. A segment without payload costs two tests. An IPv6 packet
// with extension headers counts as carrying payload: queueing it costs a round trip, missing it
// would let a flow pass unseen.
std::vector<std::string> tcpPayloadTests(IpFamily family)
{
    if (family == IpFamily::V4)
        return {"0>>22&0x3C@12>>26&0x3C@0&0=0", "0&0x3=1:3"};
    return {"52>>26&0x3C@40&0=0", "4>>16&0x3=1:3", "4>>8&0xFF=0:5,7:255"};
}

} // namespace

// Only packets that went through the queue carry a decision of ours in their mark: each queued
// packet first gets the decision bits from its conntrack mark (a mark it brought along in those
// bits is not ours), and the filter table saves the bits back only in the states whose packets
// all had them restored. Under peek, every TCP segment gets its bits restored and those with
// payload are queued, even a first byte sent alone.
std::string xtRestoreScript(IpFamily family, const RuleOptions &options)
{
    const std::string chain = kXtChain;
    const std::string data = kXtDataChain;
    const std::string rule = "-A " + chain + " ";
    const std::string queue = " -j NFQUEUE --queue-num " + std::to_string(options.queueNum) + " --queue-bypass\n";
    const std::string masks = " --nfmask " + hex(kFlowMarkMask) + " --ctmask " + hex(kFlowMarkMask);
    const std::string isNew = "-m connmark --mark " + masked(FlowMark::Unjudged) + " -m conntrack --ctstate NEW";
    const std::string isPeek = "-m connmark --mark " + masked(FlowMark::Peek);
    const std::string unreachable = family == IpFamily::V4 ? "icmp-port-unreachable" : "icmp6-port-unreachable";

    std::string s;
    s += "*mangle\n";
    s += ":" + chain + " - [0:0]\n";
    s += ":" + data + " - [0:0]\n";
    s += "-I OUTPUT 1 -j " + chain + "\n";
    s += rule + "-o lo -j RETURN\n";
    s += rule + "-m connmark --mark " + masked(FlowMark::Allow) + " -j RETURN\n";
    s += rule + "-m connmark --mark " + masked(FlowMark::Drop) + " -j RETURN\n";
    for (const char *proto : {"tcp", "udp"}) {
        for (const std::string &state : {isNew, isPeek}) {
            const std::string match = std::string("-p ") + proto + " " + state;
            s += rule + match + " -j CONNMARK --restore-mark" + masks + "\n";
            s += rule + match + (proto == std::string("tcp") && state == isPeek ? " -j " + data + "\n" : queue);
        }
    }
    for (const std::string &test : tcpPayloadTests(family))
        s += "-A " + data + " -m u32 --u32 \"" + test + "\"" + queue;
    s += "COMMIT\n";
    s += "*filter\n";
    s += ":" + chain + " - [0:0]\n";
    s += "-I OUTPUT 1 -j " + chain + "\n";
    // The reset or ICMP error of a reject comes back through lo, related to the flow.
    s += rule + "-o lo -j RETURN\n";
    for (const char *proto : {"tcp", "udp"}) {
        for (const std::string &state : {isNew, isPeek})
            s += rule + "-p " + proto + " " + state + " -j CONNMARK --save-mark" + masks + "\n";
    }
    const std::string dropped = "-m connmark --mark " + masked(FlowMark::Drop) + " -m conntrack --ctdir ORIGINAL";
    s += rule + "-p tcp " + dropped + " -j REJECT --reject-with tcp-reset\n";
    s += rule + dropped + " -j REJECT --reject-with " + unreachable + "\n";
    s += "COMMIT\n";
    return s;
}

// The same layout. nft can test for a single payload byte, so only TCP segments that carry one
// are queued under peek here, and only those are saved from.
std::string nftScript(const RuleOptions &options)
{
    const std::string table = kNftTable;
    const std::string mask = hex(kFlowMarkMask);
    const std::string keep = hex(~kFlowMarkMask);
    const auto value = [](FlowMark mark) { return hex(static_cast<std::uint32_t>(mark)); };
    const std::string ctIs = "ct mark & " + mask + " == ";
    const std::string queue = " queue num " + std::to_string(options.queueNum) + " bypass\n";
    const std::string isNew = ctIs + value(FlowMark::Unjudged) + " ct state new meta l4proto { tcp, udp }";
    const std::string isPeekTcp = ctIs + value(FlowMark::Peek) + " meta l4proto tcp @ih,0,8 >= 0x0";
    const std::string isPeekUdp = ctIs + value(FlowMark::Peek) + " meta l4proto udp";
    // nft 1.0 cannot OR one register into another: the conntrack bits are written as constants.
    const auto restored = [&](FlowMark mark) { return " meta mark set meta mark & " + keep + " | " + value(mark); };

    std::string s;
    s += "table inet " + table + "\n";
    s += "delete table inet " + table + "\n";
    s += "table inet " + table + " {\n";
    s += "  chain queue_out {\n";
    s += "    type route hook output priority mangle; policy accept;\n";
    s += "    oifname \"lo\" return\n";
    s += "    " + ctIs + value(FlowMark::Allow) + " return\n";
    s += "    " + ctIs + value(FlowMark::Drop) + " return\n";
    s += "    " + isNew + restored(FlowMark::Unjudged) + queue;
    s += "    " + isPeekTcp + restored(FlowMark::Peek) + queue;
    s += "    " + isPeekUdp + restored(FlowMark::Peek) + queue;
    s += "  }\n";
    s += "  chain reject_out {\n";
    s += "    type filter hook output priority filter; policy accept;\n";
    s += "    oifname \"lo\" return\n";
    for (const std::string &state : {isNew, isPeekTcp, isPeekUdp}) {
        for (FlowMark mark : {FlowMark::Allow, FlowMark::Peek, FlowMark::Drop}) {
            s += "    " + state + " meta mark & " + mask + " == " + value(mark) + " ct mark set ct mark & " + keep
                + " | " + value(mark) + "\n";
        }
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
