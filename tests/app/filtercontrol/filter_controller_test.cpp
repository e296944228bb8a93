/*
 * Tests FilterController against fakes: a resolver whose "slow" hosts block on a semaphore, a
 * thread pool that runs those lookups, a sink that records state updates, and fake filter manager,
 * activator, process runner and URL opener. init builds fresh fakes and a controller for each
 * test; cleanup frees blocked lookups, drains the pool and destroys the controller. One apply
 * cycle loads, saves with the filter off, loads again and saves with it on. The tests cover
 * superseded requests, retries with short delays, watching the service, mapping activation
 * answers, the approval prompt and the failure texts.
 */
#include "app/filtercontrol/activation_failure_message.h"
#include "app/filtercontrol/fakes/fake_extension_activator.h"
#include "app/filtercontrol/fakes/fake_filter_manager.h"
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/filtercontrol/filter_controller.h"
#include "common/for_each_index_in_parallel.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

using namespace halvo::filtercontrol;
using Status = FilterController::Status;
using Kind = ActivationAnswer::Kind;

// Lets ActivationAnswer be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(halvo::filtercontrol::ActivationAnswer)

namespace {

// Resolves "<name>" to one address derived from the name; names starting with "slow" wait
// until the test releases them.
struct ControlledResolver {
    // Starts with no permits, so every slow lookup blocks until the test or cleanup releases it.
    QSemaphore slowGate;
    // Atomic because lookups run on the pool's threads while the test reads the count.
    std::atomic<int> lookups{0};

    QStringList lookup(const QString &host)
    {
        // Counted before any blocking, so stuck lookups are already in the count.
        ++lookups;
        if (host.contains(QLatin1String("slow")))
            slowGate.acquire();
        // Each host resolves to exactly one address, "addr-of-" followed by the host, which makes
        // expected lists easy to write.
        return {QStringLiteral("addr-of-") + host};
    }
};

// Builds the vendorConfiguration map that the controller is expected to save.
QVariantMap vendor(const QStringList &domains, const QStringList &ips)
{
    return {{"domains", domains}, {"ips", ips}};
}

} // namespace

class FilterControllerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void initialInactiveUpdateOnlyReachesTheStateServer();
    void equalUpdateOnlyRefreshesTheStateServer();
    void writesResolvedAddressesWithTheFilterOffThenOn();
    void dropsResolutionSupersededByNewerDomains();
    void dropsResolutionSupersededBySwitchingOff();
    void requestsDuringACycleCollapseIntoOneMore();
    void activeWithoutDomainsSkipsResolution();
    void switchOffDuringACycleEndsDisabled();
    void failedSaveShowsTheFailureAndIsRetriedUntilItSucceeds();
    void failingLoadSkipsTheSaveAndShowsTheFailure();
    void newStateEndsRetriesOfTheOldOne();
    void supersededResolutionStopsLookingUp();
    void watchesTheServiceWhileBlockingAndAppliesAgainWhenItAnswers();
    void keepsOtherSettingsOfTheStoredConfiguration();

    void mapsActivationAnswers_data();
    void mapsActivationAnswers();
    void activationOutcomeStaysUntilASaveSucceeds_data();
    void activationOutcomeStaysUntilASaveSucceeds();
    void ignoresTheAnswerToASupersededActivation();
    void approvalRunsThePromptAndActivatesAgain();
    void approvalFallsBackToTheHelpPage();
    void approvalRefusedChangesNothing();
    void failureMessages_data();
    void failureMessages();

private:
    void waitIdle();
    // The default one-hour watch interval keeps service watching from firing in tests that don't
    // ask for it.
    void makeController(std::chrono::milliseconds watchInterval = std::chrono::hours(1));

    std::unique_ptr<ControlledResolver> _resolver;
    std::unique_ptr<QThreadPool> _pool;
    std::unique_ptr<RecordingBlockingStateSink> _sink;
    std::unique_ptr<FakeFilterManager> _manager;
    std::unique_ptr<FakeExtensionActivator> _activator;
    std::unique_ptr<FakeProcessRunner> _runner;
    std::unique_ptr<FakeUrlOpener> _opener;
    std::unique_ptr<FilterController> _controller;
};

void FilterControllerTest::init()
{
    _resolver = std::make_unique<ControlledResolver>();
    _pool = std::make_unique<QThreadPool>();
    _sink = std::make_unique<RecordingBlockingStateSink>();
    _manager = std::make_unique<FakeFilterManager>();
    _activator = std::make_unique<FakeExtensionActivator>();
    _runner = std::make_unique<FakeProcessRunner>();
    _opener = std::make_unique<FakeUrlOpener>();
    makeController();
}

void FilterControllerTest::makeController(std::chrono::milliseconds watchInterval)
{
    FilterController::Options options;
    // Lookups go through the resolver owned by the test; cleanup lets the pool finish before the
    // controller is destroyed.
    options.lookup = [r = _resolver.get()](const QString &host) { return r->lookup(host); };
    options.resolverPool = _pool.get();
    options.approvalProgram = QStringLiteral("pkexec");
    options.approvalArguments = {QStringLiteral("/usr/bin/halvo-filter"),
                                 QStringLiteral("allow-user"), QStringLiteral("alice")};
    options.approvalHelpUrl = QUrl(QStringLiteral("file:///usr/share/doc/halvo/approval.html"));
    // Short retry delays, from 20 ms up to 80 ms, keep the retry tests fast.
    options.retryFirstDelay = std::chrono::milliseconds(20);
    options.retryMaxDelay = std::chrono::milliseconds(80);
    options.watchInterval = watchInterval;
    _controller = std::make_unique<FilterController>(
        FilterController::Platform{*_sink, *_manager, *_activator, *_runner, *_opener}, options);
}

void FilterControllerTest::cleanup()
{
    // Releasing 100 permits frees any lookup still blocked on the gate; without this, waitForDone
    // on the next line would never return.
    _resolver->slowGate.release(100);
    _pool->waitForDone();
    // The pool has already finished, so no lookup is left running when the controller is
    // destroyed.
    _controller.reset();
    QCoreApplication::processEvents();
}

// Lets finished lookups hand their results back and every unheld cycle run to its end.
void FilterControllerTest::waitIdle()
{
    // Waits for lookups first so their results are posted, then runs the event loop five times
    // because each step of a cycle may post the next one.
    _pool->waitForDone();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void FilterControllerTest::initialInactiveUpdateOnlyReachesTheStateServer()
{
    // A first, inactive update with no domains only reaches the sink: nothing is saved and the
    // status stays Unknown.
    _controller->update(false, {});
    waitIdle();
    QCOMPARE(_sink->updates.size(), 1);
    QVERIFY(_manager->saves.empty());
    QCOMPARE(_controller->status(), Status::Unknown);
}

void FilterControllerTest::equalUpdateOnlyRefreshesTheStateServer()
{
    const QStringList domains{"a.example"};
    _controller->update(true, domains);
    // An active update runs one cycle, which saves twice: off, then on.
    QTRY_COMPARE(_manager->saves.size(), size_t(2));
    const int lookups = _resolver->lookups;
    // The same values again cause no lookups and no saves, but the sink still gets a second
    // update.
    _controller->update(true, domains);
    waitIdle();
    QCOMPARE(_manager->saves.size(), size_t(2));
    QCOMPARE(_resolver->lookups.load(), lookups);
    QCOMPARE(_sink->updates.size(), 2);
    QCOMPARE(_sink->updates.last(), std::make_pair(true, domains));
}

void FilterControllerTest::writesResolvedAddressesWithTheFilterOffThenOn()
{
    // The log counts the three raw entries, the blank one included.
    QTest::ignoreMessage(QtInfoMsg, "filter ENABLED — domains=3");
    _controller->update(true, {" A.example\n", "www.b.example", "  "});
    QTRY_COMPARE(_controller->status(), Status::Enabled);
    QCOMPARE(_manager->saves.size(), size_t(2));
    const QStringList ips{"addr-of-a.example", "addr-of-www.a.example", "addr-of-www.b.example"};
    const QStringList domains{" A.example\n", "www.b.example", "  "};
    QCOMPARE(_manager->saves[0].enabled, false);
    QCOMPARE(_manager->saves[1].enabled, true);
    for (const auto &saved : _manager->saves) {
        // Every save carries the default description and filters sockets but not packets.
        QCOMPARE(saved.localizedDescription, std::optional<QString>("Halvo"));
        QCOMPARE(saved.providerConfiguration->vendorConfiguration, vendor(domains, ips));
        QVERIFY(saved.providerConfiguration->filterSockets);
        QVERIFY(!saved.providerConfiguration->filterPackets);
    }
}

void FilterControllerTest::dropsResolutionSupersededByNewerDomains()
{
    // The slow update blocks in lookup; the fast one replaces it, and the controller reaches
    // Enabled without waiting for it.
    _controller->update(true, {"slow.example"});
    _controller->update(true, {"fast.example"});
    QTRY_COMPARE(_controller->status(), Status::Enabled);
    _resolver->slowGate.release(2);
    waitIdle();
    QCOMPARE(_manager->saves.size(), size_t(2));
    QCOMPARE(_manager->stored.providerConfiguration->vendorConfiguration,
             vendor({"fast.example"}, {"addr-of-fast.example", "addr-of-www.fast.example"}));
}

void FilterControllerTest::dropsResolutionSupersededBySwitchingOff()
{
    _controller->update(true, {"slow.example"});
    // Switching off replaces the pending resolution, so the only save is off with empty domains
    // and addresses.
    _controller->update(false, {});
    QTRY_COMPARE(_controller->status(), Status::Disabled);
    _resolver->slowGate.release(2);
    waitIdle();
    QCOMPARE(_manager->saves.size(), size_t(1));
    QCOMPARE(_manager->stored.enabled, false);
    QCOMPARE(_manager->stored.providerConfiguration->vendorConfiguration, vendor({}, {}));
}

void FilterControllerTest::requestsDuringACycleCollapseIntoOneMore()
{
    // A held manager keeps each call waiting until release(); waiting() counts the calls being
    // held.
    _manager->held = true;
    _controller->update(true, {});
    // The first load of the first cycle is waiting.
    QCOMPARE(_manager->waiting(), 1);
    // Six more requests arrive while that cycle is held; the checks below show they are merged
    // into one cycle that uses the newest values.
    _controller->switchOff();
    _controller->update(true, {});
    _controller->switchOff();
    _controller->update(true, {});
    _controller->update(false, {});
    _controller->update(true, {});
    _manager->held = false;
    _manager->release();
    waitIdle();
    // The running cycle and exactly one more, each saving off then on with the newest values.
    QCOMPARE(_manager->saves.size(), size_t(4));
    QCOMPARE(_manager->saves[2].enabled, false);
    QCOMPARE(_manager->saves[3].enabled, true);
    QCOMPARE(_controller->status(), Status::Enabled);
}

void FilterControllerTest::activeWithoutDomainsSkipsResolution()
{
    // With no domains nothing is looked up, yet a whole cycle still saves off, then on.
    _controller->update(true, {});
    waitIdle();
    QCOMPARE(_resolver->lookups.load(), 0);
    QCOMPARE(_manager->saves.size(), size_t(2));
    QCOMPARE(_manager->saves[0].enabled, false);
    QCOMPARE(_manager->saves[1].enabled, true);
    QCOMPARE(_manager->stored.providerConfiguration->vendorConfiguration, vendor({}, {}));
    QCOMPARE(_controller->status(), Status::Enabled);
}

void FilterControllerTest::switchOffDuringACycleEndsDisabled()
{
    // The three releases let the first load, the off save and the second load through, leaving the
    // save with the filter on waiting.
    _manager->held = true;
    _controller->update(true, {});
    _manager->release(); // first load
    _manager->release(); // save off
    _manager->release(); // second load: the cycle now saves with the filter on
    QCOMPARE(_manager->waiting(), 1);
    // switchOff arrives while that save is held.
    _controller->switchOff();
    _manager->held = false;
    // The running cycle reads the flag again at its end, so both cycles report off.
    QTest::ignoreMessage(QtInfoMsg, "filter disabled — domains=0");
    QTest::ignoreMessage(QtInfoMsg, "filter disabled — domains=0");
    _manager->release();
    waitIdle();
    // Three saves: the running cycle's off and on saves, then one off save from the cycle queued
    // by switchOff.
    QCOMPARE(_manager->saves.size(), size_t(3));
    QCOMPARE(_manager->saves[2].enabled, false);
    QCOMPARE(_controller->status(), Status::Disabled);
    // The browser extension hears that blocking ended as well.
    QCOMPARE(_sink->updates.last(), std::make_pair(false, QStringList()));
}

void FilterControllerTest::failedSaveShowsTheFailureAndIsRetriedUntilItSucceeds()
{
    // Only saves with the filter on count down the refusals: three are refused and the fourth is
    // taken. Off saves always succeed, so four cycles make 8 saves.
    int refusals = 3;
    _manager->saveError = [&refusals](const FilterConfiguration &c) -> std::optional<halvo::Error> {
        if (c.enabled && refusals-- > 0)
            return halvo::Error{halvo::ErrorCode::Io, "disk full"};
        return std::nullopt;
    };
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^save\\(enabled:true\\): disk full$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^filter not applied; trying again in"));
    QList<FilterController::State> shown;
    connect(_controller.get(), &FilterController::stateChanged, this,
            [&] { shown.append(_controller->state()); });
    _controller->update(true, {});
    QTRY_COMPARE(_controller->status(), Status::Enabled);
    QCOMPARE(_manager->stored.enabled, true);
    // Three cycles failed, the fourth took: each saves off, then on.
    QCOMPARE(_manager->saves.size(), size_t(8));
    // stateChanged fires only when the state changes: three failed cycles show Failed once, then
    // Enabled follows.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].status, Status::Failed);
    QVERIFY(shown[0].message.contains(QLatin1String("Halvo keeps trying")));
    QCOMPARE(shown[1].status, Status::Enabled);
}

void FilterControllerTest::failingLoadSkipsTheSaveAndShowsTheFailure()
{
    // Every load fails, so no save is attempted and the status becomes Failed with the "keeps
    // trying" text.
    _manager->loadError = halvo::Error{halvo::ErrorCode::Unavailable, "service not running"};
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^load: service not running$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^filter not applied; trying again in"));
    _controller->update(true, {});
    QTRY_COMPARE(_controller->status(), Status::Failed);
    QCOMPARE(_controller->failureMessage(),
             QStringLiteral("The content filter isn\u2019t running, so sites aren\u2019t blocked. Halvo keeps trying."));
    QVERIFY(_manager->saves.empty());
    // With the error gone, a retry succeeds without any new update call.
    _manager->loadError.reset();
    QTRY_COMPARE(_controller->status(), Status::Enabled);
    QCOMPARE(_manager->stored.enabled, true);
}

void FilterControllerTest::newStateEndsRetriesOfTheOldOne()
{
    // Every save with the filter on fails, so the retries never end on their own.
    _manager->saveError = [](const FilterConfiguration &c) -> std::optional<halvo::Error> {
        if (c.enabled)
            return halvo::Error{halvo::ErrorCode::Io, "disk full"};
        return std::nullopt;
    };
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^save\\(enabled:true\\): disk full$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^filter not applied; trying again in"));
    _controller->update(true, {});
    QTRY_VERIFY(_manager->saves.size() >= 4); // failed and retried at least once
    _controller->switchOff();
    QTRY_COMPARE(_controller->status(), Status::Disabled);
    const size_t saves = _manager->saves.size();
    // 300 ms spans several retry delays (at most 80 ms each), so a retry of the old state still
    // running would have added saves.
    QTest::qWait(300); // several retry delays
    QCOMPARE(_manager->saves.size(), saves);
    QCOMPARE(_manager->stored.enabled, false);
}

void FilterControllerTest::supersededResolutionStopsLookingUp()
{
    QStringList slowDomains;
    for (int i = 0; i < 20; ++i)
        slowDomains << QStringLiteral("slow%1.example").arg(i);
    _controller->update(true, slowDomains);
    // The first lookups of the long list are under way and stuck.
    QTRY_COMPARE(_resolver->lookups.load(), int(halvo::kMaxParallelLookups));
    _controller->update(true, {"fast.example"});
    QTRY_COMPARE(_controller->status(), Status::Enabled);
    _resolver->slowGate.release(100);
    waitIdle();
    // Only the stuck lookups and the two of the new list: the other 32 names were never asked.
    QCOMPARE(_resolver->lookups.load(), int(halvo::kMaxParallelLookups) + 2);
    // The late results of the stuck lookups leave no trace in the stored configuration.
    QCOMPARE(_manager->stored.providerConfiguration->vendorConfiguration,
             vendor({"fast.example"}, {"addr-of-fast.example", "addr-of-www.fast.example"}));
}

void FilterControllerTest::watchesTheServiceWhileBlockingAndAppliesAgainWhenItAnswers()
{
    // Replaces the controller with one that checks the service every 20 ms.
    makeController(std::chrono::milliseconds(20));
    _controller->update(true, {});
    QTRY_COMPARE(_controller->status(), Status::Enabled);
    // statusRequests counts the status queries the controller sent to the manager.
    QTRY_VERIFY(_manager->statusRequests > 0);
    const size_t saves = _manager->saves.size();
    QCOMPARE(saves, size_t(2));

    // The service dies: the failure shows, nothing is saved into the void.
    QTest::ignoreMessage(QtWarningMsg, "filter service lost: gone");
    // Status queries now fail: the controller shows Failed and saves nothing.
    _manager->statusError = halvo::Error{halvo::ErrorCode::Unavailable, "gone"};
    QTRY_COMPARE(_controller->status(), Status::Failed);
    QCOMPARE(_manager->saves.size(), saves);

    // It is back, started without the configuration: applied again at once.
    QTest::ignoreMessage(QtInfoMsg, "filter service answers; applying the configuration again");
    _manager->statusError.reset();
    // With status answering again and nothing enabled, the service looks restarted without the
    // configuration, so a full cycle (two saves) applies it again.
    _manager->stored.enabled = false;
    QTRY_COMPARE(_controller->status(), Status::Enabled);
    QCOMPARE(_manager->saves.size(), saves + 2);
    QCOMPARE(_manager->stored.enabled, true);

    // Alive but not filtering (stopped from outside): applied again too.
    QTest::ignoreMessage(QtWarningMsg,
                         "filter service is not filtering; applying the configuration again");
    // The service answers but is not filtering, so the next check runs another full cycle.
    _manager->stored.enabled = false;
    QTRY_COMPARE(_manager->saves.size(), saves + 4);
    QTRY_COMPARE(_manager->stored.enabled, true);

    // Without blocking nothing is watched.
    _controller->update(false, {});
    QTRY_COMPARE(_controller->status(), Status::Disabled);
    // Once blocking is off, status queries stop, so the count stays the same over 200 ms.
    const int requests = _manager->statusRequests;
    QTest::qWait(200);
    QCOMPARE(_manager->statusRequests, requests);
}

void FilterControllerTest::keepsOtherSettingsOfTheStoredConfiguration()
{
    // The stored configuration has its own description, swapped socket and packet flags, and an
    // extra vendor key.
    _manager->stored.localizedDescription = QStringLiteral("Custom name");
    _manager->stored.providerConfiguration =
        ProviderConfiguration{false, true, {{"extra", 1}, {"domains", QStringList{"old"}}}};
    _controller->switchOff();
    waitIdle();
    QCOMPARE(_manager->saves.size(), size_t(1));
    const auto &saved = _manager->saves[0];
    QCOMPARE(saved.localizedDescription, std::optional<QString>("Custom name"));
    // The custom description is kept, but the provider configuration is replaced: sockets on,
    // packets off, and a vendor map with only domains and ips, so "extra" is dropped.
    QCOMPARE(*saved.providerConfiguration, (ProviderConfiguration{true, false, vendor({}, {})}));
}

void FilterControllerTest::mapsActivationAnswers_data()
{
    QTest::addColumn<ActivationAnswer>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("saves");
    // Completed runs one cycle. With no update made, that cycle only saves off, so the status is
    // Disabled with one save. The other kinds save nothing.
    QTest::newRow("completed runs a cycle")
        << ActivationAnswer{Kind::Completed, {}} << int(Status::Disabled) << QString() << 1;
    QTest::newRow("needs approval")
        << ActivationAnswer{Kind::NeedsApproval, {}} << int(Status::NeedsApproval) << QString()
        << 0;
    QTest::newRow("after reboot") << ActivationAnswer{Kind::WillCompleteAfterReboot, {}}
                                  << int(Status::NeedsReboot) << QString() << 0;
    QTest::newRow("authorization required")
        << ActivationAnswer::failed({kSystemExtensionErrorDomain, 13, "not authorized"})
        << int(Status::Failed) << QStringLiteral("Allow Halvo with your admin password, then try again.")
        << 0;
    // A failure from another domain with code 8 gets the generic "couldn't start" text.
    QTest::newRow("no service")
        << ActivationAnswer::failed({"pemra.Halvo.HalvoMac.filter-service", 8, "not running"})
        << int(Status::Failed)
        << QStringLiteral("Couldn\u2019t start the content filter. Please try again.") << 0;
    // Codes 11 and 12 of the system-extension domain leave the status at Installing, with no
    // message.
    QTest::newRow("cancelled is ignored")
        << ActivationAnswer::failed({kSystemExtensionErrorDomain, 11, "cancelled"})
        << int(Status::Installing) << QString() << 0;
    QTest::newRow("superseded is ignored")
        << ActivationAnswer::failed({kSystemExtensionErrorDomain, 12, "superseded"})
        << int(Status::Installing) << QString() << 0;
}

void FilterControllerTest::mapsActivationAnswers()
{
    QFETCH(ActivationAnswer, answer);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, saves);
    // Only failures that end as Failed log a warning; the ignored codes stay silent.
    if (answer.kind == Kind::Failed && status == int(Status::Failed))
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("activation failed: " + describeActivationError(answer.error)));
    _controller->activate();
    QCOMPARE(_controller->status(), Status::Installing);
    // Answers the first activation request; the fake numbers requests from 1.
    _activator->answer(1, answer);
    waitIdle();
    QCOMPARE(int(_controller->status()), status);
    QCOMPARE(_controller->failureMessage(), message);
    QCOMPARE(int(_manager->saves.size()), saves);
}

void FilterControllerTest::activationOutcomeStaysUntilASaveSucceeds_data()
{
    QTest::addColumn<ActivationAnswer>("answer");
    QTest::addColumn<bool>("savesTaken");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("approval needed, saves refused")
        << ActivationAnswer{Kind::NeedsApproval, {}} << false << int(Status::NeedsApproval)
        << QString();
    QTest::newRow("after reboot, saves refused")
        << ActivationAnswer{Kind::WillCompleteAfterReboot, {}} << false
        << int(Status::NeedsReboot) << QString();
    QTest::newRow("activation failed, saves refused")
        << ActivationAnswer::failed({kSystemExtensionErrorDomain, 10, "policy"}) << false
        << int(Status::Failed)
        << QStringLiteral("Your Mac blocks content filters (usually a work or school MDM profile), "
                          "so Halvo can\u2019t turn on here.");
    // A configuration the service took means it was allowed meanwhile.
    QTest::newRow("approval needed, saves taken")
        << ActivationAnswer{Kind::NeedsApproval, {}} << true << int(Status::Enabled) << QString();
}

void FilterControllerTest::activationOutcomeStaysUntilASaveSucceeds()
{
    QFETCH(ActivationAnswer, answer);
    QFETCH(bool, savesTaken);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Refused saves keep the activation's outcome on screen; a taken save shows Enabled instead.
    if (!savesTaken)
        _manager->saveError = [](const FilterConfiguration &) -> std::optional<halvo::Error> {
            return halvo::Error{halvo::ErrorCode::PermissionDenied, "not authorized"};
        };
    _controller->activate();
    _activator->answer(1, answer);
    // The update after the answer starts a cycle, whose save result decides what stays shown.
    _controller->update(true, {});
    QTRY_VERIFY(_manager->saves.size() >= 2); // one whole cycle
    waitIdle();
    QCOMPARE(int(_controller->status()), status);
    QCOMPARE(_controller->failureMessage(), message);
}

void FilterControllerTest::ignoresTheAnswerToASupersededActivation()
{
    _controller->activate();
    _controller->activate();
    // The answer to the first of two activations is ignored: nothing is saved and the status stays
    // Installing.
    _activator->answer(1, {Kind::Completed, {}});
    waitIdle();
    QVERIFY(_manager->saves.empty());
    QCOMPARE(_controller->status(), Status::Installing);
    // The answer to the current request takes effect at once, before any event processing.
    _activator->answer(2, {Kind::NeedsApproval, {}});
    QCOMPARE(_controller->status(), Status::NeedsApproval);
}

void FilterControllerTest::approvalRunsThePromptAndActivatesAgain()
{
    // approvalEnded carries whether the approval allowed the filter.
    QSignalSpy ended(_controller.get(), &FilterController::approvalEnded);
    _controller->openApprovalSettings();
    waitIdle();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    const QList<QStringList> runs{{"pkexec", "/usr/bin/halvo-filter", "allow-user", "alice"}};
    // The runner records the program followed by its arguments, as set in makeController.
    QCOMPARE(_runner->runs, runs);
    // A successful approval asks for activation once, which puts the controller in Installing.
    QCOMPARE(_activator->requests, 1);
    QCOMPARE(_controller->status(), Status::Installing);
    QVERIFY(_opener->opened.isEmpty());
}

void FilterControllerTest::approvalFallsBackToTheHelpPage()
{
    // An outcome whose first field is false makes the controller open the help URL instead, with
    // no activation.
    _runner->outcome = {false, -1};
    QSignalSpy ended(_controller.get(), &FilterController::approvalEnded);
    _controller->openApprovalSettings();
    waitIdle();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(_opener->opened,
             QList<QUrl>{QUrl(QStringLiteral("file:///usr/share/doc/halvo/approval.html"))});
    QCOMPARE(_activator->requests, 0);
}

void FilterControllerTest::approvalRefusedChangesNothing()
{
    // A run that ends with exit code 126 allows nothing: no activation, no help page, and the
    // status stays Unknown.
    _runner->outcome = {true, 126}; // the user dismissed the dialog
    QTest::ignoreMessage(QtInfoMsg, "approval ended without allowing (exit 126)");
    QSignalSpy ended(_controller.get(), &FilterController::approvalEnded);
    _controller->openApprovalSettings();
    waitIdle();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(_activator->requests, 0);
    QVERIFY(_opener->opened.isEmpty());
    QCOMPARE(_controller->status(), Status::Unknown);
}

void FilterControllerTest::failureMessages_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("message");
    const QString sys = kSystemExtensionErrorDomain;
    // System-extension codes 3, 13 and 10 each have their own text. Other domains are matched on
    // "/applications" in the description in any case, and that match gives a shorter text than
    // code 3. Other system codes fall back to the generic text.
    QTest::newRow("unsupported location")
        << sys << qint64(3) << "x"
        << "Move Halvo to your Applications folder, open it from there, and try again.";
    QTest::newRow("authorization") << sys << qint64(13) << "x"
                                   << "Allow Halvo with your admin password, then try again.";
    QTest::newRow("forbidden by policy")
        << sys << qint64(10) << "x"
        << "Your Mac blocks content filters (usually a work or school MDM profile), so Halvo "
           "can\u2019t turn on here.";
    QTest::newRow("other domain naming /Applications in any case")
        << "Other" << qint64(3) << "app is not in /APPLICATIONS/ folder"
        << "Move Halvo to your Applications folder, then try again.";
    QTest::newRow("other code of the system domain")
        << sys << qint64(4) << "missing entitlement"
        << "Couldn\u2019t start the content filter. Please try again.";
}

void FilterControllerTest::failureMessages()
{
    QFETCH(QString, domain);
    QFETCH(qint64, code);
    QFETCH(QString, description);
    QFETCH(QString, message);
    // Calls the message function directly, with no controller involved.
    QCOMPARE(activationFailureMessage({domain, code, description}), message);
}

// Runs the test class without a GUI application.
QTEST_GUILESS_MAIN(FilterControllerTest)
#include "filter_controller_test.moc"
