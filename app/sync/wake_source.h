#pragma once
// Tells when the machine has woken from sleep. Owned by the composition root, outlives its
// listeners; emits on the main thread. Listeners register by connecting to woke().

#include <QObject>

namespace halvo::sync {

class WakeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void woke();
};

} // namespace halvo::sync
