#pragma once
// The TLS handshake carried by the records at the start of a flow's first outbound bytes. A
// ClientHello may be cut into several records (RFC 8446 §5.1 allows it, and it is a way to hide
// the server name from a reader that takes the bytes for one record): gathering the records'
// payloads, their headers stripped, gives back the bytes of the hello as if it came in one
// record. Pure.

#include <cstdint>
#include <span>
#include <vector>

namespace halvo::filter {

// The first record's 5-byte header followed by the payloads of the consecutive handshake
// records at the start of `bytes` (the last one may be cut short). `bytes` themselves when they
// hold at most one record or do not start with a handshake record; otherwise the gathered bytes
// live in `storage`.
std::span<const std::uint8_t> gatherHandshakeRecords(std::span<const std::uint8_t> bytes,
                                                     std::vector<std::uint8_t> &storage);

// True once `bytes` hold all a reader of a ClientHello can use: its whole first handshake
// message, or bytes that are not a TLS handshake (nothing will turn them into one), or a record
// of another type after the handshake records.
bool isHandshakeStartSettled(std::span<const std::uint8_t> bytes);

} // namespace halvo::filter
