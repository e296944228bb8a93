#include "filter/linux/nfqueue_packet_queue.h"

#include <arpa/inet.h>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <sys/socket.h>

namespace halvo::filtersvc {
namespace {

constexpr std::size_t kSendBatchBytes = 8192;
// Header, nfgenmsg, the verdict and the mark attribute.
constexpr std::size_t kVerdictMessageBytes = NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(nfgenmsg))
    + MNL_ALIGN(sizeof(nlattr) + sizeof(nfqnl_msg_verdict_hdr)) + MNL_ALIGN(sizeof(nlattr) + sizeof(std::uint32_t));
constexpr int kKernelBufferBytes = 8 << 20;

Unexpected<Error> netlinkError(const char *what)
{
    return fail(ErrorCode::Unavailable, std::string(what) + ": " + std::strerror(errno));
}

} // namespace

NfqueuePacketQueue::~NfqueuePacketQueue()
{
    if (_socket)
        mnl_socket_close(_socket);
}

int NfqueuePacketQueue::fd() const
{
    return _socket ? mnl_socket_get_fd(_socket) : -1;
}

Result<void> NfqueuePacketQueue::configure(const std::function<void(nlmsghdr *)> &fill)
{
    std::vector<char> buffer(kSendBatchBytes);
    nlmsghdr *message = nfq_nlmsg_put(buffer.data(), NFQNL_MSG_CONFIG, _queueNum);
    message->nlmsg_flags |= NLM_F_ACK;
    fill(message);
    if (mnl_socket_sendto(_socket, message, message->nlmsg_len) < 0)
        return netlinkError("nfqueue config send");
    // The acknowledgement tells whether the kernel took it (a bound queue answers EBUSY).
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(_socket, buffer.data(), buffer.size());
        if (n < 0)
            return netlinkError("nfqueue config");
        const int result = mnl_cb_run(buffer.data(), std::size_t(n), 0, _portId, nullptr, nullptr);
        if (result < 0)
            return netlinkError("nfqueue config");
        if (result == MNL_CB_STOP)
            return {};
    }
}

Result<void> NfqueuePacketQueue::open(std::uint16_t queueNum)
{
    _queueNum = queueNum;
    _socket = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (!_socket)
        return netlinkError("netlink socket");
    if (mnl_socket_bind(_socket, 0, MNL_SOCKET_AUTOPID) < 0)
        return netlinkError("netlink bind");
    _portId = mnl_socket_get_portid(_socket);

    if (auto bound = configure([](nlmsghdr *m) { nfq_nlmsg_cfg_put_cmd(m, AF_INET, NFQNL_CFG_CMD_BIND); }); !bound)
        return fail(bound.error().code, "cannot bind queue " + std::to_string(queueNum) + " (" + bound.error().detail
                                            + "); is another filter using it?");
    auto params = configure([](nlmsghdr *m) {
        nfq_nlmsg_cfg_put_params(m, NFQNL_COPY_PACKET, 0xFFFF);
        nfq_nlmsg_cfg_put_qmaxlen(m, 4096);
        const std::uint32_t flags = htonl(NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO);
        mnl_attr_put_u32(m, NFQA_CFG_FLAGS, flags);
        mnl_attr_put_u32(m, NFQA_CFG_MASK, flags);
    });
    if (!params)
        return params;

    const int size = kKernelBufferBytes;
    // Beyond rmem_max needs CAP_NET_ADMIN, which we have; fall back quietly otherwise.
    if (setsockopt(fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // A full socket buffer must not stop us: the kernel reports it (ENOBUFS) and we go on.
    const int on = 1;
    setsockopt(fd(), SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    // Left uninitialised: a page of the buffers takes memory only once a packet reaches it.
    _receiveBuffer.reset(new char[kReceiveBufferBytes * kReadBatch]);
    // The kernel writes only each message's length and flags: the buffers are set up once.
    for (std::size_t i = 0; i < kReadBatch; ++i) {
        _iovecs[i] = {_receiveBuffer.get() + i * kReceiveBufferBytes, kReceiveBufferBytes};
        _headers[i].msg_hdr.msg_iov = &_iovecs[i];
        _headers[i].msg_hdr.msg_iovlen = 1;
    }
    _sendBuffer.resize(kSendBatchBytes);
    return {};
}

Result<void> NfqueuePacketQueue::receive(const std::function<void(const QueuedPacket &)> &onPacket,
                                         const std::function<void()> &afterBatch)
{
    struct Context {
        const std::function<void(const QueuedPacket &)> *onPacket;
    } context{&onPacket};
    const auto callback = [](const nlmsghdr *message, void *data) -> int {
        nlattr *attributes[NFQA_MAX + 1] = {};
        if (nfq_nlmsg_parse(message, attributes) < 0 || !attributes[NFQA_PACKET_HDR])
            return MNL_CB_OK;
        const auto *header = static_cast<const nfqnl_msg_packet_hdr *>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
        QueuedPacket packet;
        packet.id = ntohl(header->packet_id);
        packet.mark = attributes[NFQA_MARK] ? ntohl(mnl_attr_get_u32(attributes[NFQA_MARK])) : 0;
        if (attributes[NFQA_PAYLOAD]) {
            packet.bytes = std::span(static_cast<const std::uint8_t *>(mnl_attr_get_payload(attributes[NFQA_PAYLOAD])),
                                     mnl_attr_get_payload_len(attributes[NFQA_PAYLOAD]));
        }
        (*static_cast<Context *>(data)->onPacket)(packet);
        return MNL_CB_OK;
    };
    for (;;) {
        const int n = recvmmsg(fd(), _headers.data(), unsigned(kReadBatch), MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {};
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                ++_overruns;
                continue;
            }
            return netlinkError("nfqueue receive");
        }
        int parsed = MNL_CB_OK;
        for (int i = 0; i < n && parsed >= 0; ++i)
            parsed = mnl_cb_run(_iovecs[std::size_t(i)].iov_base, _headers[std::size_t(i)].msg_len, 0, _portId, callback,
                                &context);
        afterBatch();
        if (parsed < 0)
            return netlinkError("nfqueue parse");
        // Fewer than asked for: the queue is empty now, and the loop's poll says when it is not.
        if (std::size_t(n) < kReadBatch)
            return {};
    }
}

Result<void> NfqueuePacketQueue::sendVerdicts(std::span<const PacketVerdict> verdicts)
{
    // Many verdicts in one sendto: the kernel walks the buffer message by message. Each message
    // has the same size, so a batch is a plain run of them in the buffer.
    while (!verdicts.empty()) {
        std::size_t used = 0;
        std::size_t taken = 0;
        for (const PacketVerdict &verdict : verdicts) {
            if (used + kVerdictMessageBytes > kSendBatchBytes)
                break;
            nlmsghdr *message = nfq_nlmsg_put(_sendBuffer.data() + used, NFQNL_MSG_VERDICT, _queueNum);
            nfq_nlmsg_verdict_put(message, int(verdict.id), NF_ACCEPT);
            nfq_nlmsg_verdict_put_mark(message, verdict.mark);
            assert(NLMSG_ALIGN(message->nlmsg_len) <= kVerdictMessageBytes);
            used += NLMSG_ALIGN(message->nlmsg_len);
            ++taken;
        }
        if (mnl_socket_sendto(_socket, _sendBuffer.data(), used) < 0)
            return netlinkError("nfqueue verdict");
        verdicts = verdicts.subspan(taken);
    }
    return {};
}

} // namespace halvo::filtersvc
