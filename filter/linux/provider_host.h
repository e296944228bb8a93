#pragma once
// Plays the platform's part around the provider: a saved configuration that is enabled stops
// the running provider, starts it with the new vendor configuration and installs the rules; one
// that is disabled stops it and removes the rules.
//
// The start resolves the listed names (seconds, for a long list) on a worker thread, so the
// verdict loop keeps answering packets and control clients meanwhile. The old provider is
// stopped and its rules removed first, so no flow is judged with a half-started state: while
// the names resolve, flows pass unjudged, exactly as between the app's "save off" and
// "save on". The new state goes into the provider (start line) on the loop thread when the
// lookups are done; only then are the rules installed and flows judged with it.
// Loop thread only (the worker touches nothing but the resolver and its own result).

#include "filter/address_resolver.h"
#include "filter/filter_data_provider.h"
#include "filter/linux/allowed_flows.h"
#include "filter/linux/event_loop.h"
#include "filter/linux/filter_host.h"
#include "filter/linux/provider_flow_judge.h"
#include "filter/linux/rule_installer.h"
#include "filter/linux/service_log.h"
#include "filter/linux/verdict_engine.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace halvo::filtersvc {

// Stop-reason codes in the provider's stop line, as the platform numbers them.
enum class StopReason : std::int64_t {
    None = 0,
    ProviderFailed = 2,
    ConfigurationDisabled = 9,
    Superseded = 11,
};

class ProviderHost final : public FilterHost {
public:
    using VerdictSink = std::function<void(std::vector<PacketVerdict> &)>;

    ProviderHost(EventLoop &loop, filter::FilterDataProvider &provider, filter::AddressResolver &resolver,
                 RuleInstaller &rules, VerdictEngine &engine, DecisionCounters &counters, ServiceLog &log,
                 VerdictSink sendVerdicts);
    ~ProviderHost() override;

    [[nodiscard]] Result<void> attach();
    // Whose open flows a started configuration cuts (nullptr: none are cut).
    void setAllowedFlows(AllowedFlows *flows) { _allowedFlows = flows; }
    // Stops the provider and removes the rules (service shutdown).
    void shutdown();

    // FilterHost. Applies arriving while a start resolves names wait their turn.
    void apply(const nlohmann::json &configuration, std::function<void(Result<void>)> done) override;
    bool isRunning() const override { return _running; }
    nlohmann::json configurationInForce() const override { return _inForce; }
    nlohmann::json counters() const override;

private:
    struct PendingApply {
        nlohmann::json configuration;
        std::function<void(Result<void>)> done;
    };

    void runNextApply();
    void finishApply(Result<void> result);
    void stopProvider(StopReason reason);
    void onStateLoaded();
    void joinWorker();

    EventLoop &_loop;
    filter::FilterDataProvider &_provider;
    filter::AddressResolver &_resolver;
    RuleInstaller &_rules;
    VerdictEngine &_engine;
    DecisionCounters &_counters;
    ServiceLog &_log;
    VerdictSink _sendVerdicts;
    ProviderFlowJudge _judge;
    AllowedFlows *_allowedFlows = nullptr;

    bool _running = false;
    nlohmann::json _inForce;
    int _wakeFd = -1;
    std::thread _worker;
    std::mutex _mutex;
    std::optional<filter::FilterState> _loaded; // guarded by _mutex
    std::deque<PendingApply> _applies;
    bool _applying = false;
};

} // namespace halvo::filtersvc
