/*
 * Runs configuration applies one at a time from a queue: each stops the running provider and
 * removes the rules, then for an enabled configuration loads the filter state on a worker thread.
 * The worker puts the state into _loaded under _mutex and wakes the event loop through the
 * eventfd; onStateLoaded then starts the provider, installs the rules, sets the judge on the
 * verdict engine and completes the apply. attach must have succeeded first, since otherwise the
 * worker's wake has no descriptor to write to and the apply is never finished.
 */
#include "filter/linux/provider_host.h"

#include "filter/linux/filter_configuration.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace halvo::filtersvc {

using nlohmann::json;

ProviderHost::ProviderHost(EventLoop &loop, filter::FilterDataProvider &provider, filter::AddressResolver &resolver,
                           RuleInstaller &rules, VerdictEngine &engine, DecisionCounters &counters, ServiceLog &log,
                           VerdictSink sendVerdicts)
    : _loop(loop), _provider(provider), _resolver(resolver), _rules(rules), _engine(engine), _counters(counters),
      _log(log), _sendVerdicts(std::move(sendVerdicts)), _judge(provider)
{
}

ProviderHost::~ProviderHost()
{
    // Joining first keeps the worker from writing to the eventfd after it is unwatched and closed.
    joinWorker();
    if (_wakeFd >= 0) {
        _loop.unwatch(_wakeFd);
        ::close(_wakeFd);
    }
}

Result<void> ProviderHost::attach()
{
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_wakeFd < 0)
        return fail(ErrorCode::Internal, "eventfd failed");
    return _loop.watch(_wakeFd, EPOLLIN, [this](std::uint32_t) {
        // Only the wake matters, not the count; a spurious one finds nothing to read.
        std::uint64_t count = 0;
        // The eventfd is nonblocking: EAGAIN means an earlier wake already drained the counter.
        if (::read(_wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
            _log.service(std::string("reading the wake of the loading thread failed: ") + std::strerror(errno));
        onStateLoaded();
    });
}

void ProviderHost::joinWorker()
{
    if (_worker.joinable())
        _worker.join();
}

void ProviderHost::stopProvider(StopReason reason)
{
    if (!_running)
        return;
    // Held flows belong to this provider: it decides them on what they have sent so far.
    std::vector<PacketVerdict> verdicts;
    // Held flows are decided and sent while the judge is still set, so the provider that held them
    // judges them before it stops.
    _engine.decideAllHeld(std::chrono::steady_clock::now(), verdicts);
    _sendVerdicts(verdicts);
    _engine.setJudge(nullptr);
    _provider.stop(static_cast<std::int64_t>(reason));
    _running = false;
}

void ProviderHost::apply(const json &configuration, std::function<void(Result<void>)> done)
{
    // Queued even when idle: the front entry is the apply in progress, and finishApply pops it.
    _applies.push_back({configuration, std::move(done)});
    if (!_applying)
        runNextApply();
}

void ProviderHost::finishApply(Result<void> result)
{
    // Popped and _applying cleared before done runs, so a done that calls apply starts the next
    // one itself; the _applying check afterwards keeps it from starting twice.
    PendingApply finished = std::move(_applies.front());
    _applies.pop_front();
    _applying = false;
    if (finished.done)
        finished.done(std::move(result));
    if (!_applying && !_applies.empty())
        runNextApply();
}

void ProviderHost::runNextApply()
{
    _applying = true;
    const json &configuration = _applies.front().configuration;
    const bool enabled = isEnabled(configuration);
    // The stop reason tells the provider whether it is being replaced or switched off.
    stopProvider(enabled ? StopReason::Superseded : StopReason::ConfigurationDisabled);
    // The configuration in force changes even when the rule removal below fails.
    _inForce = configuration;
    if (auto removed = _rules.remove(); !removed)
        return finishApply(fail(removed.error().code, "the old rules could not be removed: " + removed.error().detail));
    if (!enabled)
        return finishApply({});
    // The previous worker must be joined before the std::thread is reassigned; assigning over a
    // joinable thread calls std::terminate.
    joinWorker();
    // The vendor configuration is copied into the lambda, so the worker touches only the resolver
    // and _loaded.
    _worker = std::thread([this, vendor = vendorConfigurationOf(configuration)] {
        filter::FilterState state = filter::loadFilterState(vendor, _resolver);
        {
            std::lock_guard lock(_mutex);
            _loaded = std::move(state);
        }
        const std::uint64_t one = 1;
        // Writing 1 adds to the eventfd counter; the loop's read resets it to zero.
        if (::write(_wakeFd, &one, sizeof one) != sizeof one)
            _log.fromOtherCode(std::string("the loaded filter state could not wake the loop: ") + std::strerror(errno));
    });
}

void ProviderHost::onStateLoaded()
{
    // The worker wakes only after storing its result, so this join returns promptly.
    joinWorker();
    std::optional<filter::FilterState> state;
    {
        std::lock_guard lock(_mutex);
        state.swap(_loaded);
    }
    // A wake with no state, or with no apply waiting, changes nothing.
    if (!state || !_applying)
        return;
    _provider.startWithState(std::move(*state));
    if (auto installed = _rules.install(); !installed) {
        // After a failed install the provider is stopped again, the judge stays unset and _running
        // stays false, so flows pass unjudged.
        _provider.stop(static_cast<std::int64_t>(StopReason::ProviderFailed));
        _log.service("cannot install the filter rules: " + installed.error().detail);
        return finishApply(fail(installed.error().code, "the filter rules could not be installed: " + installed.error().detail));
    }
    _engine.setJudge(&_judge);
    _running = true;
    // Before the answer: once the save returns, no open flow of a blocked site works on.
    if (_allowedFlows)
        _allowedFlows->cutFlowsDroppedBy(_provider.state());
    // Reached only after the rules are installed and, where set, open flows of now-blocked sites
    // are cut, so done reports a filter already in effect.
    finishApply({});
}

void ProviderHost::shutdown()
{
    // Any loading worker is joined before the provider is stopped and the rules removed.
    joinWorker();
    stopProvider(StopReason::None);
    if (auto removed = _rules.remove(); !removed)
        _log.service("cannot remove the filter rules: " + removed.error().detail);
}

json ProviderHost::counters() const
{
    json byRule = json::object();
    // kRuleNames and _counters.byRule share their indexes; each name keys its own count.
    for (std::size_t i = 0; i < kRuleNames.size(); ++i)
        byRule[std::string(kRuleNames[i])] = _counters.byRule[i];
    json all = {{"flowsJudged", _counters.flowsJudged},
                {"allowed", _counters.allowed},
                {"dropped", _counters.dropped},
                {"peeked", _counters.peeked},
                {"cachedDrops", _counters.cachedDrops},
                {"passedUnjudged", _counters.passedUnjudged},
                {"unparsed", _counters.unparsed},
                {"logLinesDropped", _counters.logLinesDropped},
                {"heldFlows", _engine.heldFlowCount()},
                {"byRule", byRule}};
    if (_allowedFlows)
        all.update(_allowedFlows->counters());
    return all;
}

} // namespace halvo::filtersvc
