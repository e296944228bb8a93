// halvo-filter serve: wires the verdict loop, the packet queue, the provider and the control
// socket together and runs them until SIGTERM.

#include "filter/filter_data_provider.h"
#include "filter/linux/allowed_flows.h"
#include "filter/linux/allowed_users.h"
#include "filter/linux/command_options.h"
#include "filter/linux/command_runner.h"
#include "filter/linux/configuration_store.h"
#include "filter/linux/control_handler.h"
#include "filter/linux/control_server.h"
#include "filter/linux/event_loop.h"
#include "filter/linux/filter_configuration.h"
#include "filter/linux/instance_lock.h"
#include "filter/linux/line_stream_buffer.h"
#include "filter/linux/linux_commands.h"
#include "filter/linux/netlink_conntrack_watch.h"
#include "filter/linux/netlink_flow_cutter.h"
#include "filter/linux/nfqueue_packet_queue.h"
#include "filter/linux/provider_host.h"
#include "filter/linux/rule_installer.h"
#include "filter/linux/service_log.h"
#include "filter/linux/verdict_engine.h"
#include "filter/system_address_resolver.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace halvo::filtersvc {
namespace {

using filter::cli::CommandStreams;

// Goes to stdout with exit 0 for --help, and to stderr with exit 2 for bad arguments.
constexpr const char *kServeUsage = "usage: halvo-filter serve [--socket PATH] [--state-dir DIR] [--queue-num N] "
                                    "[--rules auto|xt|native] [--flow-memory FLOWS] [--conntrack-events]\n";

// Creates each ancestor and then the path itself, each with the same mode. An existing component
// is not an error, and an empty path does nothing. For example, "/run/halvo/x" tries "/run", then
// "/run/halvo", then "/run/halvo/x".
Result<void> makeDirectory(const std::string &path, mode_t mode)
{
    if (path.empty())
        return {};
    // The search starts at index 1 so a leading slash does not give an empty prefix. On the last
    // pass slash is npos and substr takes the whole path.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
            return fail(ErrorCode::Io, "cannot create " + prefix + ": " + std::strerror(errno));
        if (slash == std::string::npos)
            return {};
    }
}

// "/run/x.sock" gives "/run". "x.sock" and "/x.sock" give "", which makeDirectory skips.
std::string parentOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The verdict loop keeps systemd's watchdog fed: a loop that stops turning (a hung process
// blackholes every new flow, and queue bypass does not cover that) gets the service killed and
// restarted, and the bypass lets traffic pass meanwhile.
class Watchdog {
public:
    // Pinging at half the interval systemd expects leaves a margin. When the watchdog is off the
    // interval stays zero and attach adds no timer.
    Watchdog()
    {
        std::uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
            _interval = std::chrono::microseconds(usec / 2);
    }
    void attach(EventLoop &loop)
    {
        if (_interval.count() == 0)
            return;
        _last = std::chrono::steady_clock::now();
        // The timer is due at _last + _interval. Each firing pings and moves _last to now, so
        // pings continue only while the loop keeps turning.
        loop.addTimer([this] { return std::optional(_last + _interval); },
                      [this](SteadyTime now) {
                          sd_notify(0, "WATCHDOG=1");
                          _last = now;
                      });
    }

private:
    std::chrono::microseconds _interval{0};
    SteadyTime _last;
};

// Startup order is: check options, redirect logging, set up signals, take locks, open the queue,
// remove old rules, add event sources, attach the provider host, start the control socket, apply
// the stored configuration. Returns 2 for bad options, 1 for a startup failure, and 0 once a
// signal has stopped the loop.
int serve(const CommandOptions &options, CommandStreams streams)
{
    const std::string socketPath = options.valueOr("--socket", kDefaultSocketPath);
    const std::string stateDirectory = options.valueOr("--state-dir", kDefaultStateDirectory);
    const std::string rulesChoice = options.valueOr("--rules", "auto");
    int queueNum = kDefaultQueueNum;
    long long flowMemory = -1;
    // A value that is not a number in either option sets queueNum to -1, so the check below
    // answers with the usage.
    try {
        queueNum = std::stoi(options.valueOr("--queue-num", std::to_string(kDefaultQueueNum)));
        flowMemory = std::stoll(options.valueOr("--flow-memory", std::to_string(AllowedFlowsOptions{}.capacity)));
    } catch (...) {
        queueNum = -1;
    }
    // Queue numbers are 16-bit, and flow memory is capped at 2^24 = 16777216 flows.
    if (queueNum < 0 || queueNum > 65535 || flowMemory < 0 || flowMemory > (1LL << 24)
        || (rulesChoice != "auto" && rulesChoice != "xt" && rulesChoice != "native")) {
        streams.err << kServeUsage;
        return 2;
    }

    DecisionCounters counters;
    ServiceLog log(STDERR_FILENO, counters);
    // From here on, text written to std::cerr reaches the log line by line. Because toLog is
    // declared first, the redirect is destroyed before it, restoring the old buffer on every
    // return.
    LineStreamBuffer toLog([&log](std::string_view line) { log.fromOtherCode(line); });
    const struct ErrorStreamRedirect {
        std::streambuf *previous;
        ~ErrorStreamRedirect() { std::cerr.rdbuf(previous); }
    } redirect{std::cerr.rdbuf(&toLog)};
    // Logs the message as a service line and yields exit status 1.
    const auto die = [&log](const std::string &message) {
        log.service(message);
        return 1;
    };
    for (const std::string &directory : {stateDirectory, parentOf(socketPath)}) {
        if (auto made = makeDirectory(directory, 0755); !made)
            return die(made.error().detail);
    }

    // The blocked signals are read through signalfd as loop events. SIGPIPE is ignored so that
    // writing to a closed peer returns an error instead of ending the process.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, signal);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);

    // Before anything is touched: a second serve for the same socket or state directory, or for
    // the same queue, leaves the running one and its rules alone.
    std::vector<InstanceLock> locks;
    // Both locks stay held in the vector until serve returns. A lock held by another process is
    // reported as Unavailable.
    for (const std::string &lockPath : {stateDirectory + "/serve.lock", socketPath + ".lock"}) {
        auto lock = InstanceLock::acquire(lockPath);
        if (!lock && lock.error().code == ErrorCode::Unavailable)
            return die("another halvo-filter serve is running (" + lock.error().detail + "); not starting");
        if (!lock)
            return die(lock.error().detail);
        locks.push_back(std::move(*lock));
    }
    NfqueuePacketQueue queue;
    if (auto opened = queue.open(std::uint16_t(queueNum)); !opened)
        return die(opened.error().detail);

    ProcessCommandRunner runner;
    const RuleOptions ruleOptions{std::uint16_t(queueNum)};
    // With "auto", the installer probes through the runner for which rule form the system
    // supports.
    const RuleForm form = rulesChoice == "xt" ? RuleForm::Xt
        : rulesChoice == "native"             ? RuleForm::Native
                                              : NetfilterRuleInstaller::detectForm(runner, ruleOptions);
    NetfilterRuleInstaller rules(runner, form, ruleOptions);
    // A crashed run leaves its rules behind; with nobody on the queue they only pass traffic,
    // but they must not outlive a stored "disabled".
    if (auto removed = rules.remove(); !removed)
        return die("cannot remove old filter rules: " + removed.error().detail);

    EventLoop loop;
    VerdictEngine engine(counters);
    NetlinkFlowCutter cutter;
    NetlinkConntrackWatch conntrack;
    // The capacity comes from --flow-memory, and conntrack events are used only when the flag is
    // given.
    AllowedFlows allowedFlows(cutter, conntrack, log,
                              {.capacity = std::size_t(flowMemory),
                               .conntrackEvents = options.flags.count("--conntrack-events") > 0});
    if (auto started = allowedFlows.start(std::chrono::steady_clock::now()); !started)
        return die(started.error().detail);
    engine.setAllowedFlowSink(&allowedFlows);
    // The descriptor is watched only when AllowedFlows has one. The setEventWatch callback lets
    // AllowedFlows switch that watch between EPOLLIN and no events.
    if (const int eventFd = allowedFlows.eventFd(); eventFd >= 0) {
        if (auto watched = loop.watch(eventFd, EPOLLIN,
                                      [&](std::uint32_t) { allowedFlows.onEventsReadable(std::chrono::steady_clock::now()); });
            !watched)
            return die(watched.error().detail);
        allowedFlows.setEventWatch([&loop, eventFd](bool watched) { loop.modify(eventFd, watched ? std::uint32_t(EPOLLIN) : 0u); });
    }
    // Each timer pairs a function that yields the next deadline with a handler called when that
    // deadline passes.
    loop.addTimer([&allowedFlows] { return allowedFlows.nextDeadline(); },
                  [&allowedFlows](SteadyTime now) { allowedFlows.onTimer(now); });
    // A shared buffer that packet callbacks and timers fill. sendVerdicts sends it in one call and
    // clears it even when sending fails, logging only the error.
    std::vector<PacketVerdict> verdicts;
    const auto sendVerdicts = [&queue, &log](std::vector<PacketVerdict> &pending) {
        if (pending.empty())
            return;
        if (auto sent = queue.sendVerdicts(pending); !sent)
            log.service(sent.error().detail);
        pending.clear();
    };
    // The engine appends verdicts for each received packet to the buffer, and receive's second
    // callback sends them.
    if (auto watched = loop.watch(queue.fd(), EPOLLIN,
                                  [&](std::uint32_t) {
                                      const SteadyTime now = std::chrono::steady_clock::now();
                                      auto received = queue.receive(
                                          [&](const QueuedPacket &packet) { engine.onPacket(packet, now, verdicts); },
                                          [&] { sendVerdicts(verdicts); });
                                      if (!received)
                                          log.service(received.error().detail);
                                  });
        !watched)
        return die(watched.error().detail);
    // Held flows whose hold has expired are decided and their verdicts sent in the same timer
    // turn.
    loop.addTimer([&engine] { return engine.nextDeadline(); },
                  [&](SteadyTime now) {
                      engine.onTimer(now, verdicts);
                      sendVerdicts(verdicts);
                  });
    // Flushing after each turn puts that turn's log lines out after its verdicts.
    loop.addAfterTurn([&log] { log.flush(); });
    // SIGTERM, SIGINT or SIGHUP stops the loop. run then returns and shutdown follows.
    if (auto watched = loop.watch(signalFd, EPOLLIN, [&loop](std::uint32_t) { loop.stop(); }); !watched)
        return die(watched.error().detail);

    filter::SystemAddressResolver resolver;
    filter::FilterDataProvider provider(log, resolver);
    // The host gets sendVerdicts so it can send verdicts it produces itself.
    ProviderHost host(loop, provider, resolver, rules, engine, counters, log, sendVerdicts);
    if (auto attached = host.attach(); !attached)
        return die(attached.error().detail);
    host.setAllowedFlows(&allowedFlows);
    FileConfigurationStore store(stateDirectory);
    FileAllowedUsers allowedUsers(stateDirectory);
    ControlHandler handler(store, allowedUsers, host);
    ControlServer server(loop, handler, {.socketPath = socketPath});
    if (auto listening = server.listen(); !listening)
        return die(listening.error().detail);

    // At boot the platform starts the provider when the stored configuration says so.
    auto stored = store.load();
    if (!stored)
        return die("cannot read the stored configuration: " + stored.error().detail);
    // A missing stored configuration is an empty optional and starts nothing. A failed apply is
    // only logged, and the service keeps serving.
    if (*stored && isEnabled(**stored)) {
        host.apply(**stored, [&log](Result<void> applied) {
            if (!applied)
                log.service("cannot start the stored configuration: " + applied.error().detail);
        });
    }

    Watchdog watchdog;
    watchdog.attach(loop);
    log.service("serving on " + socketPath + " (queue " + std::to_string(queueNum) + ", " + toString(form)
                + " rules, state in " + stateDirectory + ")");
    // READY is sent only once the socket listens and the stored configuration has been handed to
    // the host.
    sd_notify(0, "READY=1");
    loop.run();
    sd_notify(0, "STOPPING=1");
    host.shutdown();
    log.service("stopped");
    ::close(signalFd);
    return 0;
}

} // namespace

// Accepts --socket, --state-dir, --queue-num, --rules and --flow-memory with values, and --help
// and --conntrack-events as flags. A parse error or any positional argument gives the usage on
// stderr and 2; --help gives it on stdout and 0.
int runServeCommand(const std::vector<std::string> &args, CommandStreams streams)
{
    auto options =
        parseCommandOptions(args, {"--socket", "--state-dir", "--queue-num", "--rules", "--flow-memory"},
                            {"--help", "--conntrack-events"});
    if (!options || options->flags.count("--help") || !options->positional.empty()) {
        if (!options)
            streams.err << "halvo-filter serve: " << options.error().detail << '\n';
        (options && options->flags.count("--help") ? streams.out : streams.err) << kServeUsage;
        return options && options->flags.count("--help") ? 0 : 2;
    }
    return serve(*options, streams);
}

} // namespace halvo::filtersvc
