#pragma once
// The kernel's packet queue (nfnetlink_queue through libmnl): receives the packets our rules
// queue and returns their verdicts, always an accept carrying the flow decision in the mark.
// Bound with fail-open (packets beyond the queue's length pass) and GSO (a large write arrives
// as one packet instead of being segmented for us). Owned by the service; loop thread only.

#include "common/result.h"
#include "filter/linux/verdict_engine.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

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
    // after each read, so verdicts go out before the next read (which is often the empty one).
    [[nodiscard]] Result<void> receive(const std::function<void(const QueuedPacket &)> &onPacket,
                                       const std::function<void()> &afterBatch);
    [[nodiscard]] Result<void> sendVerdicts(std::span<const PacketVerdict> verdicts);
    std::uint64_t overruns() const { return _overruns; }

private:
    [[nodiscard]] Result<void> configure(const std::function<void(::nlmsghdr *)> &fill);

    mnl_socket *_socket = nullptr;
    std::uint16_t _queueNum = 0;
    std::uint32_t _portId = 0;
    std::uint64_t _overruns = 0;
    std::vector<char> _receiveBuffer;
    std::vector<char> _sendBuffer;
};

} // namespace halvo::filtersvc
