/*
 * Serves one accepted socket as a small state machine: Waiting until the client's first bytes or
 * its end of stream, Writing the answer built by the Answer callback, Lingering after a half-close
 * while input is drained, then Closed. The two notifiers drive readAvailable and writePending, and
 * one single-shot timer runs the silent timeout first and the linger timeout from respond() on.
 * Every move to Closed goes through close(), which also schedules the object's deletion.
 */
#include "app/filtercontrol/state_connection.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvo::filtercontrol::detail {
namespace {

// One receive reads at most this much; the request is never parsed.
constexpr size_t kMaxReceive = 8192;

} // namespace

StateConnection::StateConnection(int descriptor, Answer answer, Timeouts timeouts, QObject *parent)
    : QObject(parent), _descriptor(descriptor), _answer(std::move(answer)), _timeouts(timeouts),
      _readable(descriptor, QSocketNotifier::Read), _writable(descriptor, QSocketNotifier::Write)
{
    ::fcntl(_descriptor, F_SETFL, ::fcntl(_descriptor, F_GETFL) | O_NONBLOCK);
    // Off until a send would block, since an open socket is almost always writable and the
    // notifier would fire without pause.
    _writable.setEnabled(false);
    connect(&_readable, &QSocketNotifier::activated, this, &StateConnection::readAvailable);
    connect(&_writable, &QSocketNotifier::activated, this, &StateConnection::writePending);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &StateConnection::close);
    // Drops a client that sends nothing for `silent`; respond() restarts this same timer with
    // `linger`.
    _timer.start(_timeouts.silent);
    _idleSince.start();
}

StateConnection::~StateConnection()
{
    // Only when close() has not run, because close() already released the descriptor and its
    // number may since belong to another socket.
    if (_phase != Phase::Closed) {
        _readable.setEnabled(false);
        _writable.setEnabled(false);
        ::close(_descriptor);
    }
}

bool StateConnection::isIdle()
{
    // Reading first turns a waiting request into an answer; if the whole answer goes out at once,
    // the phase is Lingering again (idle) or Closed.
    if (_phase == Phase::Waiting || _phase == Phase::Lingering)
        readAvailable();
    return _phase == Phase::Waiting || _phase == Phase::Lingering;
}

void StateConnection::readAvailable()
{
    char buffer[kMaxReceive];
    // Writing and Lingering discard what arrives; the loop ends only on would-block, a failed
    // receive, end of stream or close.
    while (_phase != Phase::Closed && !_clientDone) {
        const ssize_t received = ::recv(_descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (received < 0) {
            close();
            return;
        }
        // recv returns 0 at end of stream.
        if (received == 0) {
            // The client will send nothing more; it still gets its answer.
            _clientDone = true;
            _readable.setEnabled(false);
            // In Writing nothing is done here; finishWriting() closes once it sees _clientDone.
            if (_phase == Phase::Waiting)
                respond();
            else if (_phase == Phase::Lingering)
                close();
            return;
        }
        // Any bytes ask for the same answer; what follows the first receive is only drained.
        if (_phase == Phase::Waiting)
            respond();
    }
}

void StateConnection::respond()
{
    // Built now rather than at accept, so it carries the state as of the request.
    _out = _answer();
    _sent = 0;
    _phase = Phase::Writing;
    // One linger period covers both the remaining writes and the client's read and close.
    _timer.start(_timeouts.linger);
    // Tries at once; the writable notifier is armed only if the socket's buffer is full.
    writePending();
}

void StateConnection::writePending()
{
    // Partial sends advance _sent: with a 900-byte answer and 600 sent, the next send starts at
    // offset 600.
    while (_sent < _out.size()) {
        const ssize_t sent = ::send(_descriptor, _out.constData() + _sent, size_t(_out.size() - _sent),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Its activation calls writePending() again, which resumes at _sent.
            _writable.setEnabled(true);
            return;
        }
        if (sent < 0) {
            close();
            return;
        }
        _sent += sent;
    }
    finishWriting();
}

void StateConnection::finishWriting()
{
    _writable.setEnabled(false);
    ::shutdown(_descriptor, SHUT_WR);
    _phase = Phase::Lingering;
    _idleSince.start();
    // The client has already ended its side, so there is nothing left to drain.
    if (_clientDone)
        close();
}

void StateConnection::close()
{
    // Idempotent: the timer, failed I/O and the listener's makeRoom can each reach here.
    if (_phase == Phase::Closed)
        return;
    _phase = Phase::Closed;
    _timer.stop();
    _readable.setEnabled(false);
    _writable.setEnabled(false);
    ::close(_descriptor);
    Q_EMIT closed();
    // Deferred, so a readAvailable or writePending still on the stack can return; their loops
    // check for Closed.
    deleteLater();
}

} // namespace halvo::filtercontrol::detail
