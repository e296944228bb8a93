#pragma once
// The netfilter rules that send new outbound flows to the queue and enforce decided ones, as
// text for the tools that load them. Two forms: the xt form (iptables-restore, works on kernels
// without the nftables queue expression) and the native nftables form. Pure.

#include <cstdint>
#include <string>

namespace halvo::filtersvc {

enum class IpFamily { V4, V6 };

enum class RuleForm { Xt, Native };

struct RuleOptions {
    std::uint16_t queueNum = 0;
};

// Chain (xt) and table (native) names owned by the service.
inline constexpr const char *kXtChain = "HALVO_FILTER";
inline constexpr const char *kXtDataChain = "HALVO_FILTER_DATA"; // mangle: peeked segments with payload
inline constexpr const char *kNftTable = "halvo_filter";

// Input for `iptables-restore --noflush` / `ip6tables-restore --noflush`; creates the chains in
// mangle and filter and hooks them first into OUTPUT. The chains must not exist yet.
std::string xtRestoreScript(IpFamily family, const RuleOptions &options);

// Input for `nft -f -`: replaces the service's table atomically.
std::string nftScript(const RuleOptions &options);

// A throwaway table whose only job is to find out whether the kernel has the queue expression
// (`nft -c` asks the kernel).
std::string nftQueueProbeScript(const RuleOptions &options);

std::string toString(RuleForm form);

} // namespace halvo::filtersvc
