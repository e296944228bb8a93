#pragma once
// The kernel's packet queue (nfnetlink_queue through libmnl): receives the packets our rules
// queue and returns their verdicts, always an accept carrying the flow decision in the mark.
// Bound with fail-open (packets beyond the queue's length pass) and GSO (a large write arrives
// as one packet instead of being segmented for us). Owned by the service; loop thread only.

#include "common/result.h"
#include "filter/linux/verdict_engine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <sys/socket.h>

struct mnl_socket;
struct nlmsghdr;

namespace halvo::filtersvc {

class NfqueuePacketQueue {
public:
    NfqueuePacketQueue() = default;
    ~NfqueuePacketQueue();
    NfqueuePacketQueue(const NfqueuePacketQueue &) = delete;
    NfqueuePacketQueue &operator=(const NfqueuePacketQueue &) = delete;

    [[nodiscard]] Result<void> open(std::uint16_t queueNum);
    int fd() const;

    // Reads every packet waiting (non-blocking) and hands each to `onPacket`; `afterBatch` runs
    // after each read of up to kReadBatch packets, so that a flood costs one receive and one
    // send per batch rather than per packet, while a lone packet is answered at once.
    [[nodiscard]] Result<void> receive(const std::function<void(const QueuedPacket &)> &onPacket,
                                       const std::function<void()> &afterBatch);
    [[nodiscard]] Result<void> sendVerdicts(std::span<const PacketVerdict> verdicts);
    std::uint64_t overruns() const { return _overruns; }

private:
    [[nodiscard]] Result<void> configure(const std::function<void(::nlmsghdr *)> &fill);

    static constexpr std::size_t kReadBatch = 16;
    // A whole queued packet (GSO: up to 64 KiB) and its netlink headers.
    static constexpr std::size_t kReceiveBufferBytes = 0xFFFF + 8192;

    mnl_socket *_socket = nullptr;
    std::uint16_t _queueNum = 0;
    std::uint32_t _portId = 0;
    std::uint64_t _overruns = 0;
    std::unique_ptr<char[]> _receiveBuffer; // kReadBatch buffers of kReceiveBufferBytes
    std::array<::mmsghdr, kReadBatch> _headers{};
    std::array<::iovec, kReadBatch> _iovecs{};
    std::vector<char> _sendBuffer;
};

} // namespace halvo::filtersvc
