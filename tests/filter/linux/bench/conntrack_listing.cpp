// Lists the flows conntrack holds with the service's allowed mark, the way the service prunes
// its memory of open flows, and prints how many and how long it took (CPU and wall time).
// Run in the namespace that holds the flows.

#include "filter/linux/netlink_conntrack_watch.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main()
{
    halvo::filtersvc::NetlinkConntrackWatch conntrack;
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto listed = conntrack.listAllowed();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!listed) {
        std::fprintf(stderr, "%s\n", listed.error().detail.c_str());
        return 1;
    }
    std::printf("%zu %.4f %.4f\n", listed->size(), took.count(), cpuSeconds() - cpuBefore);
    return 0;
}
