#pragma once
// The process-wide "blocking changed" notification. The sync engine emits it whenever
// isBlocking changes; observers (focus statistics, the tray icon) connect to it. Main thread.

#include <QObject>

namespace halvo::sync {

class BlockingNotifier final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    static BlockingNotifier &shared();

Q_SIGNALS:
    void halvoBlockingChanged(bool active);
};

} // namespace halvo::sync
