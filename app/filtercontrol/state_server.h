#pragma once
// Loopback HTTP endpoint from which the browser extension reads the blocking state.
// Owned by the composition root (or `shared`); `start`, `update` and `lastContact` may be called
// from any thread. The listener and every connection live on the server's own thread; the
// blocking state and the last contact are shared under one lock that is never held during I/O.

#include "app/filtercontrol/blocking_state_sink.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>

namespace halvo::filtercontrol {

namespace detail {
class StateListener;

struct StateStore {
    mutable QMutex lock;
    bool active = false;
    QStringList domains;
    std::optional<QDateTime> lastContact;
};
} // namespace detail

class StateServer final : public QObject, public BlockingStateSink {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 38217;

    struct Options {
        QHostAddress address{QHostAddress::LocalHost};
        quint16 port = kDefaultPort; // 0 picks a free port (tests)
        // A connection that stays silent this long is dropped, so idle clients cannot pile up.
        std::chrono::milliseconds idleTimeout{10'000};
        // At this many open connections new ones wait in the kernel's accept queue, until one
        // closes or the oldest idle one has been idle for idleUnderPressure and is closed to
        // make room: a local process holding every slot delays the browser that long at most.
        int maxConnections = 256;
        std::chrono::milliseconds idleUnderPressure{1'000};
    };

    explicit StateServer(Options options, QObject *parent = nullptr);
    explicit StateServer(QObject *parent = nullptr) : StateServer(Options{}, parent) {}
    ~StateServer() override;

    // Port 38217, or HALVO_STATE_PORT when that is set to a valid port.
    static StateServer &shared();
    static quint16 portFromEnvironment();

    // Binds once; a failed bind is tried again by the next call. Returns at once.
    void start();
    void update(bool active, const QStringList &domains) override;
    std::optional<QDateTime> lastContact() const;

Q_SIGNALS:
    // Emitted on the server's thread after each bind attempt; connect with a queued connection.
    void listening(quint16 port);
    void bindFailed();

private:
    std::shared_ptr<detail::StateStore> _store;
    QThread _thread;
    detail::StateListener *_listener = nullptr; // lives on _thread
};

} // namespace halvo::filtercontrol
