// Verdict and parse times of the filter core. The domain rule is measured indexed (as the
// filter runs it) and as the literal scan over the list, the baseline, in the same run; at the
// end the ratio of the 500k-domain to the 10-domain verdict time is printed.
//
// Hosts are asked in two patterns: "warm" cycles over 16 hosts (a browser opening a page's few
// hosts again and again), "cold" over 65536 distinct hosts, so the index's memory is not cached.

#include "filter/blocked_host.h"
#include "filter/flow_decision.h"
#include "filter/server_name_parser.h"
#include "client_hello_builder.h"
#include "linear_domain_rule.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <random>

namespace halvo::filter {
namespace {

class NullFilterLog final : public FilterLog {
public:
    void write(std::string_view) override {}
};

// Appends instead of operator+, which GCC 12 at -O3 flags with a false -Wrestrict.
std::string concat(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view part : parts)
        out.append(part);
    return out;
}

std::string randomLabel(std::mt19937 &random)
{
    std::string label(std::uniform_int_distribution<std::size_t>(3, 12)(random), 'a');
    for (char &c : label)
        c = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(random));
    return label;
}

std::string randomDomain(std::mt19937 &random)
{
    static const std::vector<std::string> tlds{"com", "net", "org", "io", "de", "co.uk"};
    std::string domain = randomLabel(random);
    if (random() % 3 == 0)
        domain = concat({randomLabel(random), ".", domain});
    return concat({domain, ".", tlds[random() % tlds.size()]});
}

const std::vector<std::string> &domainList(std::size_t size)
{
    static std::map<std::size_t, std::vector<std::string>> lists;
    auto &list = lists[size];
    if (list.empty()) {
        std::mt19937 random(static_cast<unsigned>(size));
        list.reserve(size);
        for (std::size_t i = 0; i < size; ++i)
            list.push_back(random() % 4 == 0 ? concat({"www.", randomDomain(random)}) : randomDomain(random));
    }
    return list;
}

const FilterState &filterState(std::size_t size)
{
    static std::map<std::size_t, FilterState> states;
    auto it = states.find(size);
    if (it == states.end())
        it = states.emplace(size, FilterState(domainList(size), {})).first;
    return it->second;
}

// Half the hosts lie under listed domains (a sub-domain in front), half are not listed.
std::vector<std::string> queryHosts(std::size_t listSize, std::size_t count)
{
    std::mt19937 random(7);
    const auto &list = domainList(listSize);
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 2 == 0)
            hosts.push_back(concat({"cdn.", list[random() % list.size()]}));
        else
            hosts.push_back(concat({"api.", randomLabel(random), ".", randomDomain(random)}));
    }
    return hosts;
}

constexpr std::size_t kWarm = 16;
constexpr std::size_t kCold = 65536;

void newFlowVerdict(benchmark::State &run)
{
    const auto size = static_cast<std::size_t>(run.range(0));
    const FilterState &state = filterState(size);
    std::vector<FlowInfo> flows;
    for (std::string &host : queryHosts(size, static_cast<std::size_t>(run.range(1))))
        flows.push_back({.remoteHostname = std::move(host), .endpointHost = "192.0.2.1",
                         .endpointPort = "443", .socketProtocol = 6, .socketType = 1});
    NullFilterLog log;
    std::size_t i = 0;
    for (auto _ : run) {
        benchmark::DoNotOptimize(handleNewFlow(flows[i], state, log));
        i = (i + 1) % flows.size();
    }
}

std::size_t listSize(const benchmark::State &run)
{
    return static_cast<std::size_t>(run.range(0));
}

// Asks `isBlocked(host)` for the warm hosts in turn.
template <typename Rule>
void measureDomainRule(benchmark::State &run, Rule isBlocked)
{
    const auto hosts = queryHosts(listSize(run), kWarm);
    std::size_t i = 0;
    for (auto _ : run) {
        benchmark::DoNotOptimize(isBlocked(hosts[i]));
        i = (i + 1) % hosts.size();
    }
}

void domainRuleIndexed(benchmark::State &run)
{
    const FilterState &state = filterState(listSize(run));
    measureDomainRule(run, [&](const std::string &host) { return isBlockedHost(host, state); });
}

void domainRuleLinearScan(benchmark::State &run)
{
    const auto &list = domainList(listSize(run));
    measureDomainRule(run, [&](const std::string &host) {
        return testing::isBlockedHostLinear(host, list);
    });
}

// A hello of about `size` bytes whose server name comes last, after padding, so the parser
// walks every extension.
std::vector<std::uint8_t> helloOfSize(std::size_t size)
{
    auto hello = testing::typicalClientHello("www.example.com");
    hello.extensions.erase(hello.extensions.begin() + 1);
    const std::size_t base = hello.bytes().size() + testing::serverNameExtension("www.example.com").data.size() + 4;
    hello.extensions.push_back({0x0015, std::vector<std::uint8_t>(size - base - 4, 0)});
    hello.extensions.push_back(testing::serverNameExtension("www.example.com"));
    return hello.bytes();
}

void parseClientHello(benchmark::State &run)
{
    const auto hello = helloOfSize(static_cast<std::size_t>(run.range(0)));
    run.SetLabel(std::to_string(hello.size()) + " bytes");
    for (auto _ : run)
        benchmark::DoNotOptimize(serverNameFromClientHello(hello));
}

BENCHMARK(newFlowVerdict)->ArgsProduct({{10, 1000, 100000, 500000}, {kWarm, kCold}});
BENCHMARK(domainRuleIndexed)->Arg(10)->Arg(1000)->Arg(100000)->Arg(500000);
BENCHMARK(domainRuleLinearScan)->Arg(10)->Arg(1000)->Arg(100000)->Arg(500000);
BENCHMARK(parseClientHello)->Arg(300)->Arg(2048);

// Keeps each run's times per iteration by name for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Times> times;
};

} // namespace
} // namespace halvo::filter

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    halvo::filter::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // CPU time too: on a busy machine the wall time mostly measures the wait for a core.
    auto &times = reporter.times;
    auto ratio = [&](const std::string &large, const std::string &small) {
        if (times.contains(large) && times.contains(small))
            std::cout << "ratio " << large << " / " << small << " = "
                      << times[large].real / times[small].real << " (real), "
                      << times[large].cpu / times[small].cpu << " (cpu)\n";
    };
    ratio("newFlowVerdict/500000/16", "newFlowVerdict/10/16");
    ratio("newFlowVerdict/500000/65536", "newFlowVerdict/10/65536");
    ratio("domainRuleIndexed/500000", "domainRuleIndexed/10");
    ratio("domainRuleLinearScan/500000", "domainRuleIndexed/500000");
    benchmark::Shutdown();
}
