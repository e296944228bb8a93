/*
 * Reads an outbound IPv4 or IPv6 packet's addresses, transport protocol and ports, plus the TCP
 * sequence number and flags, and returns a span over the transport payload inside the caller's
 * buffer. parsePacket bounds every read by end, the smaller of the buffer size and the length the
 * IP header states, so padding after the datagram stays out of the payload. destinationText turns
 * the FlowKey destination back into numeric text, writing IPv4 itself rather than through
 * inet_ntop.
 */
#include "filter/linux/packet_facts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>

namespace halvo::filtersvc {
namespace {

// Reads two bytes in network order; the caller keeps both in bounds. Example: 0x01 0xBB gives 443.
std::uint16_t be16(const std::uint8_t *p)
{
    return std::uint16_t((p[0] << 8) | p[1]);
}

std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Headers matched here are skipped by their own length byte; the fragment header is handled apart
// because its length is fixed and its offset must be checked.
bool isIpv6ExtensionHeader(std::uint8_t next)
{
    return next == 0 || next == 43 || next == 60 || next == 51;
}

} // namespace

std::optional<PacketFacts> parsePacket(std::span<const std::uint8_t> packet)
{
    if (packet.empty())
        return std::nullopt;
    PacketFacts facts;
    std::size_t offset = 0;
    std::uint8_t protocol = 0;
    std::size_t end = packet.size();
    const std::uint8_t version = packet[0] >> 4;
    if (version == 4) {
        if (packet.size() < 20)
            return std::nullopt;
        // The header length counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
        const std::size_t headerLength = std::size_t(packet[0] & 0x0F) * 4;
        const std::size_t totalLength = be16(&packet[2]);
        if (headerLength < 20 || headerLength > packet.size())
            return std::nullopt;
        // A GSO packet handed over whole may carry 0 here; trust the buffer then.
        if (totalLength >= headerLength && totalLength < end)
            end = totalLength;
        // The low 13 bits of this word are the fragment offset; only a fragment at offset 0 holds
        // the transport header.
        if ((be16(&packet[6]) & 0x1FFF) != 0)
            return std::nullopt; // a later fragment: no transport header
        protocol = packet[9];
        facts.key.family = 4;
        std::copy_n(&packet[12], 4, facts.key.source.begin());
        std::copy_n(&packet[16], 4, facts.key.destination.begin());
        offset = headerLength;
    } else if (version == 6) {
        if (packet.size() < 40)
            return std::nullopt;
        const std::size_t payloadLength = be16(&packet[4]);
        // The payload length leaves out the fixed 40-byte header; zero keeps the buffer size as
        // the end.
        if (payloadLength != 0 && 40 + payloadLength < end)
            end = 40 + payloadLength;
        protocol = packet[6];
        facts.key.family = 6;
        std::copy_n(&packet[8], 16, facts.key.source.begin());
        std::copy_n(&packet[24], 16, facts.key.destination.begin());
        offset = 40;
        // Each pass reads the next-header and length bytes of the current header, so at least 8
        // bytes must remain before end; protocol then becomes the header that follows.
        while (isIpv6ExtensionHeader(protocol) || protocol == 44) {
            if (offset + 8 > end)
                return std::nullopt;
            const std::uint8_t next = packet[offset];
            if (protocol == 44) {
                if ((be16(&packet[offset + 2]) & 0xFFF8) != 0)
                    return std::nullopt; // a later fragment
                offset += 8;
            } else if (protocol == 51) {
                // This header counts 4-byte words minus two: a length byte of 4 gives (4 + 2) * 4
                // = 24 bytes.
                offset += (std::size_t(packet[offset + 1]) + 2) * 4;
            } else {
                // The others count 8-byte units beyond the first: a length byte of 0 gives 8
                // bytes, 1 gives 16.
                offset += (std::size_t(packet[offset + 1]) + 1) * 8;
            }
            protocol = next;
        }
    } else {
        return std::nullopt;
    }

    facts.key.protocol = protocol;
    if (protocol == kProtocolTcp) {
        if (offset + 20 > end)
            return std::nullopt;
        // The high nibble of byte 12 counts 32-bit words: 0x50 gives 20 bytes, 0x80 gives 32 with
        // options.
        const std::size_t dataOffset = std::size_t(packet[offset + 12] >> 4) * 4;
        if (dataOffset < 20 || offset + dataOffset > end)
            return std::nullopt;
        facts.key.sourcePort = be16(&packet[offset]);
        facts.key.destinationPort = be16(&packet[offset + 2]);
        facts.tcpSequence = be32(&packet[offset + 4]);
        facts.tcpFlags = packet[offset + 13];
        // The payload may be empty; it points into the caller's buffer and is valid only as long
        // as that buffer.
        facts.payload = packet.subspan(offset + dataOffset, end - offset - dataOffset);
    } else if (protocol == kProtocolUdp) {
        if (offset + 8 > end)
            return std::nullopt;
        facts.key.sourcePort = be16(&packet[offset]);
        facts.key.destinationPort = be16(&packet[offset + 2]);
        // The UDP header is a fixed 8 bytes; its own length field is not consulted.
        facts.payload = packet.subspan(offset + 8, end - offset - 8);
    } else {
        // Any other transport, ICMP included, yields no facts.
        return std::nullopt;
    }
    return facts;
}

std::string destinationText(const FlowKey &key)
{
    if (key.family == 4) {
        // inet_ntop writes IPv4 through sprintf, a visible share of each new flow's cost.
        std::string text(INET_ADDRSTRLEN, '\0');
        char *end = text.data();
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0)
                *end++ = '.';
            end = std::to_chars(end, text.data() + text.size(), key.destination[i]).ptr;
        }
        text.resize(std::size_t(end - text.data()));
        return text;
    }
    char text[INET6_ADDRSTRLEN] = {};
    // On failure the empty string is returned.
    if (::inet_ntop(AF_INET6, key.destination.data(), text, sizeof text) == nullptr)
        return {};
    return text;
}

} // namespace halvo::filtersvc
