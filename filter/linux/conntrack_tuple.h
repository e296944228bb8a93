#pragma once
// A flow's five-tuple as conntrack names it: the original direction, seen from this host.

#include "filter/linux/flow_key.h"

#include <optional>

struct nf_conntrack;

namespace halvo::filtersvc {

void setOriginalTuple(nf_conntrack *ct, const FlowKey &key);
// Absent for anything but TCP or UDP over IPv4 or IPv6.
std::optional<FlowKey> originalTupleOf(const nf_conntrack *ct);

} // namespace halvo::filtersvc
