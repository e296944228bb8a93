#pragma once
// A flow's five-tuple as conntrack names it: the original direction, seen from this host.

#include "filter/linux/flow_key.h"

#include <optional>

struct nf_conntrack;
struct nlmsghdr;

namespace halvo::filtersvc {

void setOriginalTuple(nf_conntrack *ct, const FlowKey &key);

// The original tuple of a ctnetlink message about one entry (an event or a dump answer), read
// without decoding the rest: thousands of these arrive when many flows end at once. Absent for
// anything but TCP or UDP over IPv4 or IPv6.
std::optional<FlowKey> originalTupleOf(const nlmsghdr *message);

} // namespace halvo::filtersvc
