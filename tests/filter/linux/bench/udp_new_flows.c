/* Offers new UDP flows as fast as it can for SECONDS: datagrams from a few sockets to every
 * port of ADDRESS in turn, sent 64 at a time with sendmmsg, so that each datagram is a new
 * five-tuple. Prints how many it sent. usage: udp_new_flows ADDRESS SECONDS */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kBatch = 64, kSockets = 8, kFirstPort = 1024, kPorts = 64000 };

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s ADDRESS SECONDS\n", argv[0]);
        return 2;
    }
    int fds[kSockets];
    for (int i = 0; i < kSockets; ++i)
        fds[i] = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to[kBatch];
    struct mmsghdr messages[kBatch];
    struct iovec data[kBatch];
    static const char payload[] = "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00";
    memset(messages, 0, sizeof messages);
    for (int i = 0; i < kBatch; ++i) {
        memset(&to[i], 0, sizeof to[i]);
        to[i].sin_family = AF_INET;
        inet_pton(AF_INET, argv[1], &to[i].sin_addr);
        data[i].iov_base = (void *)payload;
        data[i].iov_len = sizeof payload - 1;
        messages[i].msg_hdr.msg_name = &to[i];
        messages[i].msg_hdr.msg_namelen = sizeof to[i];
        messages[i].msg_hdr.msg_iov = &data[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const double seconds = atof(argv[2]);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long long sent = 0, next = 0;
    for (;;) {
        for (int i = 0; i < kBatch; ++i, ++next)
            to[i].sin_port = htons((unsigned short)(kFirstPort + next % kPorts));
        const int socketIndex = (int)((next / kPorts) % kSockets);
        if (next / kPorts >= kSockets)
            break; /* every tuple used once */
        const int n = sendmmsg(fds[socketIndex], messages, kBatch, 0);
        if (n > 0)
            sent += (unsigned long long)n;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 >= seconds)
            break;
    }
    printf("%llu\n", sent);
    return 0;
}
