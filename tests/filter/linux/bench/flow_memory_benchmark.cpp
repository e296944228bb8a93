// The memory of open flows at 100,000 flows: its heap size (goal: at most 32 MB), the time to
// remember a flow, and the time to find the flows a new configuration drops. The flows share
// 2,000 server names, as a browser's flows share few names; 1 in 10 is dropped.

#include "filter/linux/flow_memory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <string>
#include <vector>

namespace halvo::filtersvc {
namespace {

constexpr std::size_t kFlows = 100000;
constexpr std::size_t kNames = 2000;

FlowKey flow(std::size_t i)
{
    FlowKey key;
    key.protocol = i % 8 == 0 ? kProtocolUdp : kProtocolTcp;
    key.sourcePort = std::uint16_t(1024 + i % 60000);
    key.destinationPort = 443;
    key.source = {192, 0, 2, 1};
    key.destination = {198, 51, std::uint8_t(i / 60000), std::uint8_t(i % 251)};
    return key;
}

std::string name(std::size_t i)
{
    return "host-" + std::to_string(i % kNames) + (i % kNames % 10 == 0 ? ".blocked.example" : ".cdn.example");
}

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void rememberedFlows(benchmark::State &state)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFlows; ++i)
        names.push_back(name(i));
    double bytes = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        FlowMemory memory(kFlows);
        for (std::size_t i = 0; i < kFlows; ++i)
            memory.remember(flow(i), names[i]);
        bytes = double(heapInUse() - before);
        benchmark::DoNotOptimize(memory.size());
    }
    state.counters["MB"] = bytes / 1e6;
    state.counters["bytesPerFlow"] = bytes / double(kFlows);
    state.counters["flowsPerSecond"] = benchmark::Counter(double(kFlows) * double(state.iterations()),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(rememberedFlows)->Unit(benchmark::kMillisecond);

void flowsDroppedByANewConfiguration(benchmark::State &state)
{
    FlowMemory memory(kFlows);
    for (std::size_t i = 0; i < kFlows; ++i)
        memory.remember(flow(i), name(i));
    std::vector<std::string> domains{"blocked.example"};
    for (int i = 0; i < 99; ++i)
        domains.push_back("listed-" + std::to_string(i) + ".example");
    const filter::FilterState configuration(domains, {"203.0.113.1", "203.0.113.2"});
    std::size_t dropped = 0;
    for (auto _ : state)
        dropped = memory.flowsDroppedBy(configuration).size();
    state.counters["dropped"] = double(dropped);
}
BENCHMARK(flowsDroppedByANewConfiguration)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace halvo::filtersvc

BENCHMARK_MAIN();
