/*
 * Runs the core without a window. It first claims the relay socket and exits 1 if that fails.
 * Then, from inside the event loop, it runs appear() and quits with code 1 when nobody is signed
 * in afterwards. Termination signals quit the loop. The exit code is _exitCode when set, otherwise
 * the loop's own.
 */
#include "headless_app.h"

#include "app/sync/focus_stats.h"
#include "common/qt/signal_watcher.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHeadless, "pemra.Halvo.HalvoMac.headless")

namespace halvo::shell {

HeadlessApp::HeadlessApp(AppCore &core) : _core(core) {}

int HeadlessApp::exec()
{
    if (const auto listening = _core.listen(); !listening) {
        qCCritical(lcHeadless, "%s", listening.error().detail.c_str());
        return 1;
    }
    SignalWatcher terminations;
    connect(&terminations, &SignalWatcher::terminationRequested, this, [](int number) {
        qCInfo(lcHeadless, "stopping on signal %d", number);
        QCoreApplication::quit();
    });
    // Started from the loop, so that an early quit finds the loop running.
    QTimer::singleShot(0, this, [this] { QCoro::connect(start(), this, [] {}); });
    const int loopCode = QCoreApplication::exec();
    // For example, when nobody is signed in, quit() makes the loop return 0 and _exitCode's 1
    // takes its place.
    return _exitCode ? _exitCode : loopCode;
}

QCoro::Task<void> HeadlessApp::start()
{
    // If this object is destroyed while appear() is awaited, the guard turns null and the task
    // stops before touching members.
    QPointer self(this);
    // Called only so that the shared instance is created before the session is restored.
    sync::FocusStats::shared();
    co_await _core.appear();
    if (!self)
        co_return;
    if (!_core.auth().userId()) {
        qCCritical(lcHeadless, "not signed in: sign in with `halvo login` first");
        _exitCode = 1;
        QCoreApplication::quit();
        co_return;
    }
    qCInfo(lcHeadless, "running headless");
}

} // namespace halvo::shell
