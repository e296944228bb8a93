/* Sequential TCP connects to ADDRESS:PORT; prints each connect() time in microseconds, one a
 * line. usage: connect_latency ADDRESS PORT COUNT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* The monotonic clock is unaffected by wall-clock changes; the result is in microseconds as a
   double. */
static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s ADDRESS PORT COUNT\n", argv[0]);
        return 2;
    }
    struct sockaddr_storage address = {0};
    socklen_t length;
    int family;
    /* A colon marks an IPv6 literal; anything else is parsed as IPv4. */
    if (strchr(argv[1], ':')) {
        struct sockaddr_in6 *a = (struct sockaddr_in6 *)&address;
        a->sin6_family = family = AF_INET6;
        a->sin6_port = htons((unsigned short)atoi(argv[2]));
        inet_pton(AF_INET6, argv[1], &a->sin6_addr);
        length = sizeof *a;
    } else {
        struct sockaddr_in *a = (struct sockaddr_in *)&address;
        a->sin_family = family = AF_INET;
        a->sin_port = htons((unsigned short)atoi(argv[2]));
        inet_pton(AF_INET, argv[1], &a->sin_addr);
        length = sizeof *a;
    }
    int count = atoi(argv[3]);
    int failures = 0;
    /* Each try uses a fresh socket. Only successful connects print a time; failures are counted,
       and any failure makes the exit status 1. */
    for (int i = 0; i < count; ++i) {
        int fd = socket(family, SOCK_STREAM, 0);
        struct linger hard = {1, 0}; /* close with a reset: no TIME_WAIT pile-up */
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        double start = now_us();
        int rc = connect(fd, (struct sockaddr *)&address, length);
        /* On a blocking socket, took covers the whole handshake and nothing else. */
        double took = now_us() - start;
        if (rc == 0)
            printf("%.1f\n", took);
        else
            ++failures;
        close(fd);
    }
    if (failures)
        fprintf(stderr, "%d connects failed\n", failures);
    return failures ? 1 : 0;
}
