#pragma once
// One connection of the state server, on the server's thread. Answers once, after the client's
// first bytes or after the client has ended its side without sending any, then half-closes and
// keeps reading until the client closes (closing with unread input would reset the connection
// and could destroy the answer before the client read it). Owns the descriptor; Qt's sockets
// close on the client's half-close before anything can be written, hence a plain descriptor.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <functional>

namespace halvo::filtercontrol::detail {

class StateConnection final : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<QByteArray()>;

    struct Timeouts {
        std::chrono::milliseconds silent; // no request, or an answer left unread, this long
        std::chrono::milliseconds linger; // after the answer, for the client to read and close
    };

    // Takes over an accepted descriptor.
    StateConnection(int descriptor, Answer answer, Timeouts timeouts, QObject *parent = nullptr);
    ~StateConnection() override;

    // Whether closing now loses nothing: the client has sent nothing yet, or has its answer.
    // Reads what has arrived first, so a request already waiting is answered, not dropped.
    bool isIdle();
    // How long it has been idle: since it was accepted, or since its answer went out.
    std::chrono::milliseconds idleFor() const { return std::chrono::milliseconds(_idleSince.elapsed()); }
    // Closes at once (the server needs the room); emits closed().
    void close();

Q_SIGNALS:
    void closed();

private:
    enum class Phase { Waiting, Writing, Lingering, Closed };

    void readAvailable();
    void respond();
    void writePending();
    void finishWriting();

    int _descriptor;
    Answer _answer;
    Timeouts _timeouts;
    Phase _phase = Phase::Waiting;
    bool _clientDone = false;
    QByteArray _out;
    qsizetype _sent = 0;
    QSocketNotifier _readable;
    QSocketNotifier _writable;
    QTimer _timer;
    QElapsedTimer _idleSince;
};

} // namespace halvo::filtercontrol::detail
