#include "app/filtercontrol/filter_controller.h"

#include "app/filtercontrol/activation_failure_message.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent>

namespace halvo::filtercontrol {

Q_LOGGING_CATEGORY(filterControllerLog, "pemra.Halvo.HalvoMac.filter-controller")

namespace {

QFuture<QStringList> resolveInBackground(QThreadPool *pool, const AddressLookup &lookup,
                                         const QStringList &domains)
{
    return QtConcurrent::run(pool, [lookup, domains] { return resolveAddresses(domains, lookup); });
}

} // namespace

QThreadPool &utilityThreadPool()
{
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
    if (!_options.resolverPool)
        _options.resolverPool = &utilityThreadPool();
}

void FilterController::update(bool active, const QStringList &domains)
{
    _platform.stateServer.update(active, domains);
    if (active == latestActive && domains == latestDomains)
        return;
    latestActive = active;
    latestDomains = domains;
    if (active && !domains.isEmpty()) {
        // The continuation runs on this object's thread, and not at all once it is gone.
        resolveInBackground(_options.resolverPool, _options.lookup, domains)
            .then(this, [this, domains](const QStringList &ips) {
                // A newer request superseded this lookup: its addresses are stale.
                if (!latestActive || latestDomains != domains)
                    return;
                latestIPs = ips;
                requestCycle();
            });
        return;
    }
    latestIPs.clear();
    requestCycle();
}

void FilterController::switchOff()
{
    latestActive = false;
    requestCycle();
}

void FilterController::requestCycle()
{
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
    auto writingOff = write(false);
    co_await writingOff;
    if (!self)
        co_return;
    if (latestActive) {
        auto writingOn = write(true);
        co_await writingOn;
        if (!self)
            co_return;
    }
    setState({latestActive ? Status::Enabled : Status::Disabled, {}});
    qCInfo(filterControllerLog, "filter %s — domains=%ld", latestActive ? "ENABLED" : "disabled",
           long(latestDomains.size()));
    applying = false;
    if (needsReapply) {
        needsReapply = false;
        applying = true;
        startCycle();
    }
}

QCoro::Task<> FilterController::write(bool enabled)
{
    QPointer self(this);
    const QStringList domains = latestDomains;
    const QStringList ips = latestIPs;
    auto loading = _platform.manager.load();
    auto loaded = co_await loading;
    if (!self)
        co_return;
    if (!loaded) {
        qCWarning(filterControllerLog, "load: %s", loaded.error().detail.c_str());
        co_return;
    }
    FilterConfiguration configuration = std::move(loaded.value());
    ProviderConfiguration provider = configuration.providerConfiguration.value_or(
        ProviderConfiguration{});
    provider.filterSockets = true;
    provider.filterPackets = false;
    provider.vendorConfiguration = QVariantMap{{QStringLiteral("domains"), domains},
                                               {QStringLiteral("ips"), ips}};
    configuration.providerConfiguration = provider;
    if (!configuration.localizedDescription)
        configuration.localizedDescription = QStringLiteral("Halvo");
    configuration.enabled = enabled;
    auto saving = _platform.manager.save(std::move(configuration));
    const auto saved = co_await saving;
    if (!self)
        co_return;
    if (!saved)
        qCWarning(filterControllerLog, "save(enabled:%s): %s", enabled ? "true" : "false",
                  saved.error().detail.c_str());
}

void FilterController::activate()
{
    setState({Status::Installing, {}});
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
        setState({Status::NeedsApproval, {}});
        return;
    case ActivationAnswer::Kind::WillCompleteAfterReboot:
        qCInfo(filterControllerLog, "system extension will complete after reboot");
        setState({Status::NeedsReboot, {}});
        return;
    case ActivationAnswer::Kind::Completed:
        requestCycle();
        return;
    case ActivationAnswer::Kind::Failed:
        break;
    }
    const ActivationError &error = answer.error;
    if (error.domain == kSystemExtensionErrorDomain
        && (error.code == kRequestCanceled || error.code == kRequestSuperseded))
        return;
    const QString message = activationFailureMessage(error);
    qCWarning(filterControllerLog, "activation failed: %s",
              qUtf8Printable(describeActivationError(error)));
    setState({Status::Failed, message});
}

void FilterController::openApprovalSettings()
{
    QCoro::connect(
        _platform.processRunner.run(_options.approvalProgram, _options.approvalArguments), this,
        [this](ProcessOutcome outcome) {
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

void FilterController::setState(State state)
{
    if (state == _state)
        return;
    _state = std::move(state);
    Q_EMIT stateChanged();
}

} // namespace halvo::filtercontrol
