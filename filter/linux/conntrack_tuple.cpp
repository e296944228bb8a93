#include "filter/linux/conntrack_tuple.h"

#include <libnetfilter_conntrack/libnetfilter_conntrack.h>

#include <arpa/inet.h>
#include <cstring>

namespace halvo::filtersvc {

void setOriginalTuple(nf_conntrack *ct, const FlowKey &key)
{
    if (key.family == 4) {
        nfct_set_attr_u8(ct, ATTR_ORIG_L3PROTO, AF_INET);
        nfct_set_attr(ct, ATTR_ORIG_IPV4_SRC, key.source.data());
        nfct_set_attr(ct, ATTR_ORIG_IPV4_DST, key.destination.data());
    } else {
        nfct_set_attr_u8(ct, ATTR_ORIG_L3PROTO, AF_INET6);
        nfct_set_attr(ct, ATTR_ORIG_IPV6_SRC, key.source.data());
        nfct_set_attr(ct, ATTR_ORIG_IPV6_DST, key.destination.data());
    }
    nfct_set_attr_u8(ct, ATTR_ORIG_L4PROTO, key.protocol);
    nfct_set_attr_u16(ct, ATTR_ORIG_PORT_SRC, htons(key.sourcePort));
    nfct_set_attr_u16(ct, ATTR_ORIG_PORT_DST, htons(key.destinationPort));
}

std::optional<FlowKey> originalTupleOf(const nf_conntrack *ct)
{
    if (!nfct_attr_is_set(ct, ATTR_ORIG_L3PROTO) || !nfct_attr_is_set(ct, ATTR_ORIG_L4PROTO))
        return std::nullopt;
    FlowKey key;
    key.protocol = nfct_get_attr_u8(ct, ATTR_ORIG_L4PROTO);
    if (key.protocol != kProtocolTcp && key.protocol != kProtocolUdp)
        return std::nullopt;
    const bool isV4 = nfct_get_attr_u8(ct, ATTR_ORIG_L3PROTO) == AF_INET;
    const auto sourceAttr = isV4 ? ATTR_ORIG_IPV4_SRC : ATTR_ORIG_IPV6_SRC;
    const auto destinationAttr = isV4 ? ATTR_ORIG_IPV4_DST : ATTR_ORIG_IPV6_DST;
    if (!nfct_attr_is_set(ct, sourceAttr) || !nfct_attr_is_set(ct, destinationAttr)
        || !nfct_attr_is_set(ct, ATTR_ORIG_PORT_SRC) || !nfct_attr_is_set(ct, ATTR_ORIG_PORT_DST))
        return std::nullopt;
    switch (nfct_get_attr_u8(ct, ATTR_ORIG_L3PROTO)) {
    case AF_INET:
        key.family = 4;
        std::memcpy(key.source.data(), nfct_get_attr(ct, ATTR_ORIG_IPV4_SRC), 4);
        std::memcpy(key.destination.data(), nfct_get_attr(ct, ATTR_ORIG_IPV4_DST), 4);
        break;
    case AF_INET6:
        key.family = 6;
        std::memcpy(key.source.data(), nfct_get_attr(ct, ATTR_ORIG_IPV6_SRC), 16);
        std::memcpy(key.destination.data(), nfct_get_attr(ct, ATTR_ORIG_IPV6_DST), 16);
        break;
    default:
        return std::nullopt;
    }
    key.sourcePort = ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_SRC));
    key.destinationPort = ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_DST));
    return key;
}

} // namespace halvo::filtersvc
