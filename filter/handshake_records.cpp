/*
 * Walks the TLS records at the start of a flow's first outbound bytes without copying them.
 * walkHandshakeRecords steps over consecutive handshake records, hands each payload to a callback,
 * and counts records and payload bytes. gatherHandshakeRecords uses that walk to rebuild a single
 * record-like byte run in the caller's storage. isHandshakeStartSettled uses it to read the 4-byte
 * handshake header across record boundaries and to decide whether more bytes could still change
 * what a ClientHello reader sees.
 */
#include "filter/handshake_records.h"

#include <algorithm>
#include <cstddef>

namespace halvo::filter {
namespace {

constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kHandshakeHeader = 4;

struct RecordWalk {
    std::size_t records = 0;      // handshake records met (the last may be cut short)
    std::size_t payloadBytes = 0; // their payloads' bytes within `bytes`
    bool foreignRecord = false;   // a record of another type follows them
};

// Calls `payload` with each handshake record's payload, in order.
template <typename PayloadSink>
RecordWalk walkHandshakeRecords(std::span<const std::uint8_t> bytes, PayloadSink &&payload)
{
    RecordWalk walk;
    std::size_t position = 0;
    // A record needs its full 5-byte header, so a trailing partial header is left unread. The
    // big-endian length in bytes 3–4 is clipped to the bytes present, but position moves by the
    // declared length, which ends the loop. Example: 22 03 01 00 0A then 4 bytes (9 in all) gives
    // start 5, end min(15, 9) = 9, a 4-byte payload, position 15, and then the loop stops.
    while (position + kRecordHeader <= bytes.size()) {
        if (bytes[position] != kHandshakeRecord) {
            walk.foreignRecord = true;
            break;
        }
        const std::size_t length = (std::size_t(bytes[position + 3]) << 8) | bytes[position + 4];
        const std::size_t start = position + kRecordHeader;
        const std::size_t end = std::min(start + length, bytes.size());
        payload(bytes.subspan(start, end - start));
        walk.payloadBytes += end - start;
        ++walk.records;
        position = start + length;
    }
    return walk;
}

} // namespace

std::span<const std::uint8_t> gatherHandshakeRecords(std::span<const std::uint8_t> bytes,
                                                     std::vector<std::uint8_t> &storage)
{
    // The fast path copies nothing. Example: a first record of length 300 in 305 bytes (5 + 300 >=
    // 305) is a single record, so the bytes come back as they are.
    if (bytes.size() <= kRecordHeader || bytes[0] != kHandshakeRecord)
        return bytes;
    const std::size_t firstLength = (std::size_t(bytes[3]) << 8) | bytes[4];
    if (kRecordHeader + firstLength >= bytes.size())
        return bytes;
    // The first record's header stays in front, so a reader still sees the record type and version
    // before the gathered payloads.
    storage.assign(bytes.begin(), bytes.begin() + kRecordHeader);
    walkHandshakeRecords(bytes, [&storage](std::span<const std::uint8_t> payload) {
        storage.insert(storage.end(), payload.begin(), payload.end());
    });
    // The span views storage, so it is valid only while storage is not modified or destroyed.
    return storage;
}

bool isHandshakeStartSettled(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return false;
    // Anything but a handshake record of TLS 1.x will never become a ClientHello.
    if (bytes[0] != kHandshakeRecord || (bytes.size() >= 2 && bytes[1] != 3))
        return true;
    // The handshake header, wherever the record boundaries fall.
    std::uint8_t header[kHandshakeHeader];
    std::size_t headerBytes = 0;
    const RecordWalk walk = walkHandshakeRecords(bytes, [&](std::span<const std::uint8_t> payload) {
        for (std::uint8_t byte : payload) {
            // Only the first four payload bytes are kept, even when they are spread over several
            // records. Later bytes are counted by the walk but not copied.
            if (headerBytes == kHandshakeHeader)
                return;
            header[headerBytes++] = byte;
        }
    });
    constexpr std::uint8_t kClientHello = 1;
    // Either a foreign record or a handshake type other than ClientHello settles the answer,
    // because no further bytes would change what a reader takes from them.
    if (walk.foreignRecord || (headerBytes > 0 && header[0] != kClientHello))
        return true;
    // While fewer than 4 header bytes are present, the message length is unknown, so more bytes
    // are still useful.
    if (headerBytes < kHandshakeHeader)
        return false;
    // The message length is 24-bit big-endian. Example: length 512 is settled once the gathered
    // payloads reach 516 bytes, however many records carry them.
    const std::size_t messageLength = (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) | header[3];
    return walk.payloadBytes >= kHandshakeHeader + messageLength;
}

} // namespace halvo::filter
