/*
 * Assembles one IPv4 or IPv6 packet from a PacketSpec. The TCP or UDP header and the payload are
 * built first, then wrapped in a network header whose length fields are computed from them.
 * tlsRecordStart supplies the opening bytes of a TLS ClientHello to put in a payload. Checksums
 * are left zero.
 */
#pragma once
// Builds the raw IPv4 / IPv6 packets the kernel queues, for the verdict engine's tests.

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::filtersvc::test {

struct PacketSpec {
    bool ipv6 = false;
    // Protocol 6 is TCP; any other number gets the 8-byte UDP-style header.
    std::uint8_t protocol = 6;
    std::string source = "192.0.2.1";
    std::string destination = "192.0.2.2";
    std::uint16_t sourcePort = 40000;
    std::uint16_t destinationPort = 443;
    std::uint8_t tcpFlags = 0x18; // PSH ACK
    std::uint32_t sequence = 1000;
    std::string payload;
    bool hopByHopHeader = false; // IPv6 only
};

inline std::vector<std::uint8_t> buildPacket(const PacketSpec &shape)
{
    std::vector<std::uint8_t> l4;
    const auto put16 = [](std::vector<std::uint8_t> &v, std::uint16_t x) {
        v.push_back(std::uint8_t(x >> 8));
        v.push_back(std::uint8_t(x));
    };
    put16(l4, shape.sourcePort);
    put16(l4, shape.destinationPort);
    if (shape.protocol == 6) {
        for (int shift : {24, 16, 8, 0})
            l4.push_back(std::uint8_t(shape.sequence >> shift));
        // These bytes are an acknowledgement number of zero, then 0x50 for a 20-byte header with
        // no options, the flags, a window of 0xFFFF, and a zero checksum and urgent pointer.
        l4.insert(l4.end(), {0, 0, 0, 0, 0x50, shape.tcpFlags, 0xFF, 0xFF, 0, 0, 0, 0});
    } else {
        // The UDP length counts its own 8-byte header: a 5-byte payload gives 13.
        put16(l4, std::uint16_t(8 + shape.payload.size()));
        put16(l4, 0);
    }
    l4.insert(l4.end(), shape.payload.begin(), shape.payload.end());

    std::vector<std::uint8_t> packet;
    if (!shape.ipv6) {
        // 0x45 is version 4 with a 20-byte header, 0x40 at offset 6 sets Don't Fragment with a
        // fragment offset of zero, and 64 is the TTL. The total length bytes are filled in below.
        packet = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, shape.protocol, 0, 0};
        const std::uint16_t total = std::uint16_t(20 + l4.size());
        packet[2] = std::uint8_t(total >> 8);
        packet[3] = std::uint8_t(total);
        std::uint8_t address[4];
        inet_pton(AF_INET, shape.source.c_str(), address);
        packet.insert(packet.end(), address, address + 4);
        inet_pton(AF_INET, shape.destination.c_str(), address);
        packet.insert(packet.end(), address, address + 4);
    } else {
        std::vector<std::uint8_t> extension;
        if (shape.hopByHopHeader)
            extension = {shape.protocol, 0, 1, 4, 0, 0, 0, 0}; // PadN
        const std::uint16_t length = std::uint16_t(extension.size() + l4.size());
        packet = {0x60, 0, 0, 0, std::uint8_t(length >> 8), std::uint8_t(length),
                  std::uint8_t(shape.hopByHopHeader ? 0 : shape.protocol), 64};
        std::uint8_t address[16];
        inet_pton(AF_INET6, shape.source.c_str(), address);
        packet.insert(packet.end(), address, address + 16);
        inet_pton(AF_INET6, shape.destination.c_str(), address);
        packet.insert(packet.end(), address, address + 16);
        packet.insert(packet.end(), extension.begin(), extension.end());
    }
    packet.insert(packet.end(), l4.begin(), l4.end());
    return packet;
}

// The start of a TLS handshake record announcing `recordLength` bytes of ClientHello.
// The record and handshake headers of a ClientHello that fills a record of `recordLength` bytes.
inline std::string tlsRecordStart(std::size_t recordLength)
{
    // recordLength must be at least 4, because the handshake length excludes its own 4-byte
    // header. tlsRecordStart(20) announces a 16-byte message and returns 9 bytes.
    const std::size_t message = recordLength - 4;
    return {char(22), char(3), char(1), char(recordLength >> 8), char(recordLength & 0xFF), char(1),
            char(message >> 16), char(message >> 8), char(message)};
}

} // namespace halvo::filtersvc::test
