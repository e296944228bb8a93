/* Sends one datagram from each of many fresh UDP sockets (each a new flow) to ADDRESS:PORT for
 * SECONDS; prints how many it sent. usage: udp_new_flows ADDRESS PORT SECONDS */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s ADDRESS PORT SECONDS\n", argv[0]);
        return 2;
    }
    struct sockaddr_in to = {0};
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)atoi(argv[2]));
    inet_pton(AF_INET, argv[1], &to.sin_addr);
    double seconds = atof(argv[3]);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long long sent = 0;
    const char payload[] = "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00";
    for (;;) {
        for (int i = 0; i < 256; ++i) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            if (sendto(fd, payload, sizeof payload - 1, 0, (struct sockaddr *)&to, sizeof to) > 0)
                ++sent;
            close(fd);
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 >= seconds)
            break;
    }
    printf("%llu\n", sent);
    return 0;
}
