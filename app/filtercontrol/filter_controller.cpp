/*
 * Keeps the platform's filter configuration in step with the latest blocking request. update()
 * passes each state to the state server, resolves the domains to addresses on a low-priority pool,
 * then starts an apply cycle. Cycles never overlap: a request made during a cycle sets
 * needsReapply, and exactly one more cycle follows. Each cycle writes the configuration disabled
 * and then, while active, enabled; a failed cycle retries with a doubling delay, and a watch timer
 * polls the service while active. Activation runs on its own, and the published state shows
 * activation progress or failure ahead of the apply outcome.
 */
#include "app/filtercontrol/filter_controller.h"

#include "app/filtercontrol/activation_failure_message.h"
#include "app/filtercontrol/apply_failure_message.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent>

namespace halvo::filtercontrol {

Q_LOGGING_CATEGORY(filterControllerLog, "pemra.Halvo.HalvoMac.filter-controller")

namespace {

// Everything activation may show in place of the outcome of the last cycle.
bool activationShows(FilterController::Status status)
{
    using Status = FilterController::Status;
    // Completed or default activation states return false here, which lets the apply state show.
    return status == Status::Installing || status == Status::NeedsApproval
        || status == Status::NeedsReboot || status == Status::Failed;
}

} // namespace

QThreadPool &utilityThreadPool()
{
    // Created once and never deleted. Low priority keeps address lookups from competing with other
    // work.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

FilterController::FilterController(Platform platform, Options options, QObject *parent)
    : QObject(parent), _platform(platform), _options(std::move(options))
{
    // A pool the caller supplies wins; a null pool means the shared utility pool.
    if (!_options.resolverPool)
        _options.resolverPool = &utilityThreadPool();
    // Single-shot, because scheduleRetry() starts it again with a new delay each time.
    _retryTimer.setSingleShot(true);
    connect(&_retryTimer, &QTimer::timeout, this, &FilterController::requestCycle);
    _watchTimer.setInterval(_options.watchInterval);
    connect(&_watchTimer, &QTimer::timeout, this,
            [this] { QCoro::connect(checkService(), this, [] {}); });
}

FilterController::~FilterController()
{
    // Lookups still queued or running give up instead of keeping the pool busy.
    cancelResolution();
}

void FilterController::update(bool active, const QStringList &domains)
{
    // The sink gets every call, duplicates included; everything below runs only when the state
    // changed.
    _platform.stateServer.update(active, domains);
    if (active == latestActive && domains == latestDomains)
        return;
    latestActive = active;
    latestDomains = domains;
    cancelResolution();
    updateWatch();
    // Only an active state with domains needs addresses. Anything else clears the addresses and
    // applies at once.
    if (active && !domains.isEmpty()) {
        // Retries belong to the superseded state; the resolved one starts afresh.
        _retryTimer.stop();
        _failedCycles = 0;
        // Each lookup has its own flag, which cancelResolution() sets. While _resolutionCancelled
        // is set, a lookup is pending, and checkService() reads that.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        _resolutionCancelled = cancelled;
        QtConcurrent::run(_options.resolverPool,
                          [lookup = _options.lookup, domains, cancelled] {
                              return resolveAddresses(domains, lookup, cancelled.get());
                          })
            // The continuation runs on this object's thread, and not at all once it is gone.
            .then(this, [this, cancelled](const QStringList &ips) {
                // A newer request superseded this lookup: its addresses are stale.
                if (cancelled->load())
                    return;
                // The pending marker is cleared before the cycle starts, so watch checks resume
                // once it is applied.
                _resolutionCancelled.reset();
                latestIPs = ips;
                requestFreshCycle();
            });
        return;
    }
    latestIPs.clear();
    requestFreshCycle();
}

void FilterController::switchOff()
{
    // The browser extension must stop blocking too, not keep the last session's domains.
    _platform.stateServer.update(false, {});
    // Only the active flag changes; the domains stay, so a later update(false, sameDomains) finds
    // no change and returns early.
    latestActive = false;
    cancelResolution();
    updateWatch();
    requestFreshCycle();
}

void FilterController::cancelResolution()
{
    if (_resolutionCancelled) {
        _resolutionCancelled->store(true);
        _resolutionCancelled.reset();
    }
}

void FilterController::requestFreshCycle()
{
    // A fresh request restarts the backoff count. The retry timer instead calls requestCycle()
    // directly, which keeps the count growing.
    _retryTimer.stop();
    _failedCycles = 0;
    requestCycle();
}

void FilterController::requestCycle()
{
    // Any number of requests during a cycle collapse into one follow-up cycle.
    if (applying) {
        needsReapply = true;
        return;
    }
    applying = true;
    startCycle();
}

void FilterController::startCycle()
{
    QCoro::connect(runApplyCycle(), this, [] {});
}

QCoro::Task<> FilterController::runApplyCycle()
{
    QPointer self(this);
    // The off write comes first in every cycle, and the on write only while active. The result
    // keeps the first failure: if off fails, the cycle fails even when on succeeds.
    auto writingOff = write(false);
    Result<void> written = co_await writingOff;
    // The object may have been destroyed while suspended; touching members then would use freed
    // memory.
    if (!self)
        co_return;
    if (latestActive) {
        auto writingOn = write(true);
        const Result<void> on = co_await writingOn;
        if (!self)
            co_return;
        if (written && !on)
            written = on;
    }
    // A completed activation waits for this cycle, and its state is cleared whatever the outcome,
    // so the apply state shows.
    if (_activationAwaitsCycle) {
        _activationAwaitsCycle = false;
        _activationState = {};
    }
    if (written) {
        _failedCycles = 0;
        _appliedActive = latestActive;
        // The filter service took the configuration: activation has nothing left to ask.
        if (_activationState.status != Status::Installing)
            _activationState = {};
        setApplyState({latestActive ? Status::Enabled : Status::Disabled, {}});
        qCInfo(filterControllerLog, "filter %s — domains=%ld", latestActive ? "ENABLED" : "disabled",
               long(latestDomains.size()));
    } else {
        setApplyState({Status::Failed, applyFailureMessage(written.error())});
    }
    applying = false;
    // A follow-up cycle goes ahead of a retry; if it fails, it schedules its own retry.
    if (needsReapply) {
        needsReapply = false;
        applying = true;
        startCycle();
    } else if (!written) {
        scheduleRetry();
    }
}

QCoro::Task<Result<void>> FilterController::write(bool enabled)
{
    QPointer self(this);
    // Copied before the first await, so each save writes one consistent snapshot even if update()
    // runs while this write is suspended.
    const QStringList domains = latestDomains;
    const QStringList ips = latestIPs;
    auto loading = _platform.manager.load();
    auto loaded = co_await loading;
    if (!self)
        co_return fail(ErrorCode::Cancelled, "the filter controller is gone");
    if (!loaded) {
        qCWarning(filterControllerLog, "load: %s", loaded.error().detail.c_str());
        co_return Unexpected<Error>{loaded.error()};
    }
    FilterConfiguration configuration = std::move(loaded.value());
    // The loaded provider settings are kept apart from the fields set here; the vendor
    // configuration is replaced whole.
    ProviderConfiguration provider = configuration.providerConfiguration.value_or(
        ProviderConfiguration{});
    provider.filterSockets = true;
    provider.filterPackets = false;
    provider.vendorConfiguration = QVariantMap{{QStringLiteral("domains"), domains},
                                               {QStringLiteral("ips"), ips}};
    configuration.providerConfiguration = provider;
    // A description already stored is left alone.
    if (!configuration.localizedDescription)
        configuration.localizedDescription = QStringLiteral("Halvo");
    configuration.enabled = enabled;
    auto saving = _platform.manager.save(std::move(configuration));
    const auto saved = co_await saving;
    if (!self)
        co_return fail(ErrorCode::Cancelled, "the filter controller is gone");
    if (!saved)
        qCWarning(filterControllerLog, "save(enabled:%s): %s", enabled ? "true" : "false",
                  saved.error().detail.c_str());
    co_return saved;
}

void FilterController::scheduleRetry()
{
    // The delay doubles once per earlier failure and stops at the maximum. Example: a first delay
    // of 1000 ms and a maximum of 3000 ms give 1000, 2000 and then 3000 ms, since the loop stops
    // at 4000 and the clamp brings it back to 3000.
    auto delay = _options.retryFirstDelay;
    for (int i = 0; i < _failedCycles && delay < _options.retryMaxDelay; ++i)
        delay *= 2;
    delay = std::min(delay, _options.retryMaxDelay);
    // The count rises after the delay is chosen, so the first retry waits the first delay.
    ++_failedCycles;
    qCWarning(filterControllerLog, "filter not applied; trying again in %lld ms",
              static_cast<long long>(delay.count()));
    _retryTimer.start(delay);
}

void FilterController::updateWatch()
{
    // Only while blocking is asked for: with nothing to block there is nothing to lose.
    if (latestActive && !_watchTimer.isActive())
        _watchTimer.start();
    else if (!latestActive)
        _watchTimer.stop();
}

QCoro::Task<> FilterController::checkService()
{
    // A running cycle, or one that waits for its addresses, reports on the service itself.
    if (applying || _checkingService || _resolutionCancelled || !latestActive)
        co_return;
    QPointer self(this);
    _checkingService = true;
    auto asking = _platform.manager.isRunning();
    const Result<bool> running = co_await asking;
    if (!self)
        co_return;
    _checkingService = false;
    // The state may have changed during the await, so the same conditions are checked again.
    if (applying || _resolutionCancelled || !latestActive)
        co_return;
    // A failure here only publishes the state and schedules no retry; the next watch tick checks
    // again.
    if (!running) {
        if (_applyState.status != Status::Failed)
            qCWarning(filterControllerLog, "filter service lost: %s", running.error().detail.c_str());
        setApplyState({Status::Failed, applyFailureMessage(running.error())});
        co_return;
    }
    // There are two reasons to reapply: the service answers again after a failure, or an applied
    // enabled filter reports that it is not running.
    if (_applyState.status == Status::Failed)
        qCInfo(filterControllerLog, "filter service answers; applying the configuration again");
    else if (_appliedActive && !running.value())
        qCWarning(filterControllerLog, "filter service is not filtering; applying the configuration again");
    else
        co_return;
    // The pending retry is dropped because a cycle starts now. requestCycle() rather than a fresh
    // request keeps the backoff count.
    _retryTimer.stop();
    requestCycle();
}

void FilterController::activate()
{
    // An earlier completion that is still waiting for its cycle must not clear the Installing
    // state set here.
    _activationAwaitsCycle = false;
    setActivationState({Status::Installing, {}});
    // Only the newest request's answer counts. Older answers become superseded and are ignored
    // below.
    const quint64 request = ++_activationRequest;
    QCoro::connect(_platform.activator.requestActivation(), this,
                   [this, request](ActivationAnswer answer) {
                       // Like the platform, report an answer to an older request as superseded.
                       if (request != _activationRequest)
                           answer = ActivationAnswer::failed(
                               {kSystemExtensionErrorDomain, kRequestSuperseded,
                                QStringLiteral("The request was superseded by a newer one.")});
                       handleActivationAnswer(answer);
                   });
}

void FilterController::handleActivationAnswer(const ActivationAnswer &answer)
{
    switch (answer.kind) {
    case ActivationAnswer::Kind::NeedsApproval:
        setActivationState({Status::NeedsApproval, {}});
        return;
    case ActivationAnswer::Kind::WillCompleteAfterReboot:
        qCInfo(filterControllerLog, "system extension will complete after reboot");
        setActivationState({Status::NeedsReboot, {}});
        return;
    case ActivationAnswer::Kind::Completed:
        // The state stays Installing until the cycle ends; runApplyCycle() then clears it.
        _activationAwaitsCycle = true;
        requestFreshCycle();
        return;
    case ActivationAnswer::Kind::Failed:
        break;
    }
    const ActivationError &error = answer.error;
    // Cancelled and superseded answers change nothing, so a newer request's Installing state stays
    // shown.
    if (error.domain == kSystemExtensionErrorDomain
        && (error.code == kRequestCanceled || error.code == kRequestSuperseded))
        return;
    const QString message = activationFailureMessage(error);
    qCWarning(filterControllerLog, "activation failed: %s",
              qUtf8Printable(describeActivationError(error)));
    setActivationState({Status::Failed, message});
}

void FilterController::openApprovalSettings()
{
    QCoro::connect(
        _platform.processRunner.run(_options.approvalProgram, _options.approvalArguments), this,
        [this](ProcessOutcome outcome) {
            // If the program could not start, the help page is opened instead; either way
            // approvalEnded(false) is emitted.
            if (!outcome.started) {
                if (!_platform.urlOpener.openUrl(_options.approvalHelpUrl))
                    qCWarning(filterControllerLog, "could not open %s",
                              qUtf8Printable(_options.approvalHelpUrl.toString()));
                Q_EMIT approvalEnded(false);
                return;
            }
            if (outcome.exitCode != 0) {
                qCInfo(filterControllerLog, "approval ended without allowing (exit %d)",
                       outcome.exitCode);
                Q_EMIT approvalEnded(false);
                return;
            }
            // Allowed now: ask again so the filter is set up without a second click.
            activate();
            Q_EMIT approvalEnded(true);
        });
}

void FilterController::setActivationState(State state)
{
    _activationState = std::move(state);
    publishState();
}

void FilterController::setApplyState(State state)
{
    _applyState = std::move(state);
    publishState();
}

void FilterController::publishState()
{
    // Example: with activation at NeedsApproval and apply at Enabled, NeedsApproval shows; with a
    // default activation state, Enabled shows.
    State shown = activationShows(_activationState.status) ? _activationState : _applyState;
    // stateChanged is emitted only when the shown state actually changes.
    if (shown == _state)
        return;
    _state = std::move(shown);
    Q_EMIT stateChanged();
}

} // namespace halvo::filtercontrol
