#pragma once
// The app's one owner of the content filter: turns the blocking state into saved filter
// configurations (at most one apply cycle at a time, later requests collapse into one more),
// asks for activation of the filter service and keeps the status the window shows. A cycle
// that fails is tried again with growing delays until it succeeds or the blocking state
// changes; while blocking is asked for, the filter service is watched and the configuration
// applied again once a lost service answers. Main thread only. The platform objects must
// outlive the controller.

#include "app/filtercontrol/blocking_state_sink.h"
#include "app/filtercontrol/extension_activator.h"
#include "app/filtercontrol/filter_manager.h"
#include "app/filtercontrol/lookup_addresses.h"
#include "app/filtercontrol/process_runner.h"
#include "app/filtercontrol/url_opener.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>

namespace halvo::filtercontrol {

class FilterController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
public:
    enum class Status { Failed, Unknown, Installing, NeedsApproval, NeedsReboot, Enabled, Disabled };
    Q_ENUM(Status)

    struct State {
        Status status = Status::Unknown;
        QString message; // only for Failed
        bool operator==(const State &) const = default;
    };

    struct Platform {
        BlockingStateSink &stateServer;
        FilterManager &manager;
        ExtensionActivator &activator;
        ProcessRunner &processRunner;
        UrlOpener &urlOpener;
    };

    struct Options {
        AddressLookup lookup = lookupAddresses;
        QThreadPool *resolverPool = nullptr; // default: the shared utility-priority pool
        // The approval prompt, and the page opened when it cannot be started.
        QString approvalProgram;
        QStringList approvalArguments;
        QUrl approvalHelpUrl;
        // After a failed cycle, the next try waits this long, twice as long after each further
        // failure, at most retryMaxDelay.
        std::chrono::milliseconds retryFirstDelay{std::chrono::seconds(1)};
        std::chrono::milliseconds retryMaxDelay{std::chrono::minutes(1)};
        // How often the filter service is checked while blocking is asked for.
        std::chrono::milliseconds watchInterval{std::chrono::seconds(10)};
    };

    FilterController(Platform platform, Options options, QObject *parent = nullptr);
    ~FilterController() override;

    // The process-wide instance, wired to the filter service and StateServer::shared().
    static FilterController &shared();

    State state() const { return _state; }
    Status status() const { return _state.status; }
    QString failureMessage() const { return _state.message; }

    // The blocking state from the sync engine, after every fetch of sessions.
    Q_INVOKABLE void update(bool active, const QStringList &domains);
    // The sync engine stopped (sign-out): the filter and the state server end blocking.
    Q_INVOKABLE void switchOff();
    Q_INVOKABLE void activate();
    Q_INVOKABLE void openApprovalSettings();

Q_SIGNALS:
    void stateChanged();
    // The approval prompt ended; when allowed, activation is already asked again.
    void approvalEnded(bool allowed);

private:
    // A new blocking state or a completed activation: any retry of an older state is moot.
    void requestFreshCycle();
    void requestCycle();
    void startCycle();
    QCoro::Task<> runApplyCycle();
    QCoro::Task<Result<void>> write(bool enabled);
    void scheduleRetry();
    void updateWatch();
    QCoro::Task<> checkService();
    void cancelResolution();
    void handleActivationAnswer(const ActivationAnswer &answer);
    void setActivationState(State state);
    void setApplyState(State state);
    void publishState();

    // What the user sees combines the two: what activation asks of the user (or that it is
    // under way) comes first, then the outcome of the last apply cycle. Neither overwrites
    // the other.
    State _state;
    State _activationState;
    State _applyState;
    QStringList latestDomains;
    QStringList latestIPs;
    bool latestActive = false;
    bool applying = false;
    bool needsReapply = false;
    bool _checkingService = false;
    // The last cycle that succeeded left the filter on.
    bool _appliedActive = false;
    // Activation completed; it shows as installing until the cycle it asked for has ended.
    bool _activationAwaitsCycle = false;
    int _failedCycles = 0;
    QTimer _retryTimer;
    QTimer _watchTimer;
    std::shared_ptr<std::atomic<bool>> _resolutionCancelled;
    quint64 _activationRequest = 0;
    Platform _platform;
    Options _options;
};

// Shared pool of utility priority for blocking name lookups.
QThreadPool &utilityThreadPool();

} // namespace halvo::filtercontrol
