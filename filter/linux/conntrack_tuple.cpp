/*
 * Converts between FlowKey and conntrack's original-direction tuple. setOriginalTuple() fills an
 * nf_conntrack object through libnetfilter_conntrack setters for IPv4 or IPv6; originalTupleOf()
 * walks a raw ctnetlink message with libmnl, gathering attribute pointers by type one nesting
 * level at a time (entry, tuple, IP, protocol) into fixed arrays, then copies protocol, ports and
 * addresses into a FlowKey. Ports are converted between network and host byte order at this
 * boundary.
 */
#include "filter/linux/conntrack_tuple.h"

#include <libmnl/libmnl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>

#include <arpa/inet.h>
#include <array>
#include <cstring>

namespace halvo::filtersvc {
namespace {

// Attributes by type, for types 0 to MaxType.
template <std::size_t MaxType>
using Attributes = std::array<const nlattr *, MaxType + 1>;

// libmnl callback: stores each attribute in the slot for its type, so a later duplicate overwrites
// an earlier one; types past the array are ignored rather than rejected.
template <std::size_t Size>
int keepAttribute(const nlattr *attribute, void *data)
{
    auto &found = *static_cast<std::array<const nlattr *, Size> *>(data);
    const std::uint16_t type = mnl_attr_get_type(attribute);
    if (type < Size)
        found[type] = attribute;
    return MNL_CB_OK;
}

// Clears the array first so a type absent from this nest reads as null; a null nest, meaning the
// parent attribute was missing, fails without parsing.
template <std::size_t Size>
bool parseNested(const nlattr *nest, std::array<const nlattr *, Size> &found)
{
    found.fill(nullptr);
    return nest && mnl_attr_parse_nested(nest, keepAttribute<Size>, &found) >= 0;
}

// Copies the first size bytes of an address payload; a missing attribute or one shorter than size
// returns false instead of copying.
bool copyAddress(const nlattr *attribute, std::array<std::uint8_t, 16> &to, std::size_t size)
{
    if (!attribute || mnl_attr_get_payload_len(attribute) < size)
        return false;
    std::memcpy(to.data(), mnl_attr_get_payload(attribute), size);
    return true;
}

} // namespace

void setOriginalTuple(nf_conntrack *ct, const FlowKey &key)
{
    // Any family other than 4 is written as IPv6, using all 16 address bytes.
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
    // FlowKey holds ports in host order, while conntrack takes them in network order.
    nfct_set_attr_u16(ct, ATTR_ORIG_PORT_SRC, htons(key.sourcePort));
    nfct_set_attr_u16(ct, ATTR_ORIG_PORT_DST, htons(key.destinationPort));
}

std::optional<FlowKey> originalTupleOf(const nlmsghdr *message)
{
    // The nfgenmsg header comes first and carries the address family; the top-level attributes
    // start right after it.
    if (mnl_nlmsg_get_payload_len(message) < sizeof(nfgenmsg))
        return std::nullopt;
    const auto *header = static_cast<const nfgenmsg *>(mnl_nlmsg_get_payload(message));
    Attributes<CTA_MAX> entry{};
    // entry.size() is CTA_MAX + 1, so every type up to CTA_MAX has its own slot.
    if (mnl_attr_parse(message, sizeof(nfgenmsg), keepAttribute<entry.size()>, &entry) < 0)
        return std::nullopt;
    Attributes<CTA_TUPLE_MAX> tuple;
    Attributes<CTA_IP_MAX> ip;
    Attributes<CTA_PROTO_MAX> proto;
    if (!parseNested(entry[CTA_TUPLE_ORIG], tuple) || !parseNested(tuple[CTA_TUPLE_IP], ip)
        || !parseNested(tuple[CTA_TUPLE_PROTO], proto))
        return std::nullopt;
    // The IP nest is not checked here; copyAddress below returns false for a missing address
    // attribute.
    if (!proto[CTA_PROTO_NUM] || !proto[CTA_PROTO_SRC_PORT] || !proto[CTA_PROTO_DST_PORT])
        return std::nullopt;

    FlowKey key;
    key.protocol = mnl_attr_get_u8(proto[CTA_PROTO_NUM]);
    if (key.protocol != kProtocolTcp && key.protocol != kProtocolUdp)
        return std::nullopt;
    key.sourcePort = ntohs(mnl_attr_get_u16(proto[CTA_PROTO_SRC_PORT]));
    key.destinationPort = ntohs(mnl_attr_get_u16(proto[CTA_PROTO_DST_PORT]));
    bool addressed = false;
    // The family is taken from the message header, not from the tuple; any other family leaves
    // addressed false and the result absent.
    if (header->nfgen_family == AF_INET) {
        key.family = 4;
        // For IPv4 only the first 4 of the 16 address bytes are filled; the rest stay as FlowKey
        // was constructed.
        addressed = copyAddress(ip[CTA_IP_V4_SRC], key.source, 4) && copyAddress(ip[CTA_IP_V4_DST], key.destination, 4);
    } else if (header->nfgen_family == AF_INET6) {
        key.family = 6;
        addressed = copyAddress(ip[CTA_IP_V6_SRC], key.source, 16) && copyAddress(ip[CTA_IP_V6_DST], key.destination, 16);
    }
    return addressed ? std::optional(key) : std::nullopt;
}

} // namespace halvo::filtersvc
