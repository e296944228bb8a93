#include "filter/linux/netlink_requests.h"

#include <libmnl/libmnl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/time.h>

namespace halvo::filtersvc {
namespace {

// Room for the largest request we build (a conntrack update of an IPv6 flow is ≈140 bytes).
constexpr std::size_t kMaxRequestBytes = 512;
// Written at once. Each acknowledgement is a buffer of its own in the kernel's accounting
// (≈1 KiB, though it carries 36 bytes): a batch's answers must fit the receive buffer, or the
// kernel drops them (ENOBUFS) and nothing tells which requests were carried out.
constexpr std::size_t kBatchBytes = 64 * 1024;
constexpr std::size_t kBatchRequests = 256;
constexpr int kReceiveBufferBytes = 1 << 20;
// The kernel fills a dump message up to the size of our reads, at most 32 KiB.
constexpr std::size_t kReceiveBytes = 64 * 1024;

struct SocketCloser {
    void operator()(mnl_socket *socket) const { mnl_socket_close(socket); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

// Reads errno: call right after the failing call.
Unexpected<Error> ioFailure(const char *what)
{
    return fail(ErrorCode::Io, std::string(what) + ": " + std::strerror(errno));
}

Result<Socket> openSocket(int bus)
{
    Socket socket(mnl_socket_open2(bus, SOCK_CLOEXEC));
    if (!socket)
        return ioFailure("netlink socket");
    if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        return ioFailure("netlink bind");
    const int fd = mnl_socket_get_fd(socket.get());
    // Acknowledgements without a copy of the request, so a batch's answers stay small.
    const int one = 1;
    (void)::setsockopt(fd, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0)
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    // The kernel answers while we write; a missing answer must not hang the verdict loop.
    const timeval timeout{5, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
}

// One read from the socket, each message it holds handed to `onMessage`.
Result<void> receiveOnce(mnl_socket *nl, std::vector<char> &buffer, const std::function<void(const nlmsghdr *)> &onMessage)
{
    ssize_t n = -1;
    do {
        n = mnl_socket_recvfrom(nl, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return ioFailure("netlink receive");
    auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data());
    for (int left = int(n); mnl_nlmsg_ok(message, left); message = mnl_nlmsg_next(message, &left))
        onMessage(message);
    return {};
}

} // namespace

Result<std::vector<int>> requestEach(int bus, std::size_t count, const BuildRequest &build)
{
    std::vector<int> answers(count, 0);
    if (count == 0)
        return answers;
    auto socket = openSocket(bus);
    if (!socket)
        return fail(socket.error().code, socket.error().detail);
    mnl_socket *nl = socket->get();
    const std::uint32_t portId = mnl_socket_get_portid(nl);
    std::vector<char> batch(kBatchBytes + kMaxRequestBytes);
    std::vector<char> incoming(kReceiveBytes);

    for (std::size_t first = 0; first < count;) {
        std::size_t used = 0;
        std::size_t next = first;
        while (next < count && next - first < kBatchRequests && used + kMaxRequestBytes <= kBatchBytes) {
            nlmsghdr *message = mnl_nlmsg_put_header(batch.data() + used);
            message->nlmsg_seq = std::uint32_t(next + 1);
            build(message, next);
            message->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
            used += NLMSG_ALIGN(message->nlmsg_len);
            ++next;
        }
        if (mnl_socket_sendto(nl, batch.data(), used) < 0)
            return ioFailure("netlink send");
        std::size_t pending = next - first;
        while (pending > 0) {
            auto received = receiveOnce(nl, incoming, [&](const nlmsghdr *message) {
                const std::size_t i = std::size_t(message->nlmsg_seq) - 1;
                if (message->nlmsg_type != NLMSG_ERROR || message->nlmsg_pid != portId || i < first || i >= next)
                    return;
                answers[i] = -static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(message))->error;
                --pending;
            });
            if (!received)
                return fail(received.error().code, received.error().detail);
        }
        first = next;
    }
    return answers;
}

Result<void> dump(int bus, const BuildRequest &build, const std::function<void(const nlmsghdr *)> &onMessage)
{
    auto socket = openSocket(bus);
    if (!socket)
        return fail(socket.error().code, socket.error().detail);
    mnl_socket *nl = socket->get();
    std::vector<char> buffer(kReceiveBytes);
    nlmsghdr *request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_seq = 1;
    build(request, 0);
    request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_DUMP;
    if (mnl_socket_sendto(nl, request, request->nlmsg_len) < 0)
        return ioFailure("netlink send");
    bool done = false;
    int failure = 0;
    while (!done && failure == 0) {
        auto received = receiveOnce(nl, buffer, [&](const nlmsghdr *message) {
            if (done || failure != 0)
                return;
            if (message->nlmsg_type == NLMSG_DONE)
                done = true;
            else if (message->nlmsg_type == NLMSG_ERROR)
                failure = -static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(message))->error;
            else
                onMessage(message);
        });
        if (!received)
            return received;
    }
    if (failure != 0)
        return fail(ErrorCode::Io, std::string("netlink dump: ") + std::strerror(failure));
    return {};
}

} // namespace halvo::filtersvc
