#pragma once
// Turns SIGTERM and SIGINT into a Qt signal on the main thread (self-pipe), so long-running
// programs (the stand-in, the headless app) can shut down cleanly. One instance per process.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace halvo {

class SignalWatcher final : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> _notifier;
};

} // namespace halvo
