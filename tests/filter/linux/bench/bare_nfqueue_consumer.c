/* The bench's reference: the least an NFQUEUE consumer can do. Accepts every queued packet
 * with the "allowed" mark, one verdict per packet, and prints how many it judged on SIGTERM.
 * usage: bare_nfqueue_consumer QUEUE_NUM MARK */
#include <arpa/inet.h>
#include <errno.h>
#include <libmnl/libmnl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Written only by on_term and polled by the main loop. volatile sig_atomic_t is the type a signal
   handler may safely write. */
static volatile sig_atomic_t stopping;
/* Counts every verdict built, including those whose send failed. */
static unsigned long long judged;
static struct mnl_socket *nl;
static unsigned queue_num;
static uint32_t allow_mark;

static void on_term(int sig) { (void)sig; stopping = 1; }

/* Messages without a packet header get no verdict. Each packet is accepted with allow_mark ORed
   into its existing mark, so the other bits survive: mark 0x10 with allow_mark 0x1 becomes 0x11. */
static int on_packet(const struct nlmsghdr *nlh, void *data)
{
    (void)data;
    struct nlattr *attr[NFQA_MAX + 1] = {0};
    if (nfq_nlmsg_parse(nlh, attr) < 0 || !attr[NFQA_PACKET_HDR])
        return MNL_CB_OK;
    struct nfqnl_msg_packet_hdr *ph = mnl_attr_get_payload(attr[NFQA_PACKET_HDR]);
    uint32_t mark = attr[NFQA_MARK] ? ntohl(mnl_attr_get_u32(attr[NFQA_MARK])) : 0;
    /* The verdict gets its own stack buffer because main's buffer still holds the messages
       mnl_cb_run is walking. */
    char buf[8192];
    struct nlmsghdr *v = nfq_nlmsg_put(buf, NFQNL_MSG_VERDICT, queue_num);
    nfq_nlmsg_verdict_put(v, ntohl(ph->packet_id), NF_ACCEPT);
    nfq_nlmsg_verdict_put_mark(v, mark | allow_mark);
    if (mnl_socket_sendto(nl, v, v->nlmsg_len) < 0)
        perror("verdict");
    ++judged;
    return MNL_CB_OK;
}

/* Any failed configuration send exits, since the queue cannot run half configured. Both messages
   reuse main's buffer before any packet is received. */
static void configure(char *buf, void (*fill)(struct nlmsghdr *))
{
    struct nlmsghdr *m = nfq_nlmsg_put(buf, NFQNL_MSG_CONFIG, queue_num);
    fill(m);
    if (mnl_socket_sendto(nl, m, m->nlmsg_len) < 0) {
        perror("config");
        exit(1);
    }
}
static void bind_queue(struct nlmsghdr *m) { nfq_nlmsg_cfg_put_cmd(m, AF_INET, NFQNL_CFG_CMD_BIND); }
static void set_params(struct nlmsghdr *m)
{
    /* Up to 0xffff bytes of each packet are copied. main's buffer is 0xffff + 8192 bytes to hold
       that and the message around it. FAIL_OPEN lets the kernel accept packets when the queue is
       full; GSO lets large unsegmented packets be queued. */
    nfq_nlmsg_cfg_put_params(m, NFQNL_COPY_PACKET, 0xffff);
    mnl_attr_put_u32(m, NFQA_CFG_FLAGS, htonl(NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO));
    mnl_attr_put_u32(m, NFQA_CFG_MASK, htonl(NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO));
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s QUEUE_NUM MARK\n", argv[0]);
        return 2;
    }
    queue_num = (unsigned)strtoul(argv[1], NULL, 0);
    allow_mark = (uint32_t)strtoul(argv[2], NULL, 0);
    struct sigaction sa = {0};
    sa.sa_handler = on_term; /* no SA_RESTART: recv returns EINTR */
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    nl = mnl_socket_open(NETLINK_NETFILTER);
    if (!nl || mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        perror("netlink");
        return 1;
    }
    /* Static, so the 73,727-byte buffer lives outside the stack. */
    static char buf[0xffff + 8192];
    /* The queue is bound before its copy mode and flags are set. */
    configure(buf, bind_queue);
    configure(buf, set_params);
    /* An 8 MiB receive buffer. SO_RCVBUFFORCE needs CAP_NET_ADMIN, and its result is not checked.
       NETLINK_NO_ENOBUFS asks the kernel not to report overruns; the loop still skips ENOBUFS. */
    int size = 8 << 20;
    setsockopt(mnl_socket_get_fd(nl), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    int on = 1;
    setsockopt(mnl_socket_get_fd(nl), SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    /* Flushed at once because stdout to a pipe is fully buffered, and a reader waits for this
       line. */
    printf("ready\n");
    fflush(stdout);
    while (!stopping) {
        ssize_t n = mnl_socket_recvfrom(nl, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            perror("recv");
            break;
        }
        mnl_cb_run(buf, (size_t)n, 0, 0, on_packet, NULL);
    }
    printf("judged %llu\n", judged);
    mnl_socket_close(nl);
    return 0;
}
