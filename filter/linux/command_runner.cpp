/*
 * Spawns an external program with posix_spawnp, connects its stdin, stdout and stderr to three
 * pipes, and collects its output under one deadline. run() creates the pipes, spawns the child
 * with its signals reset, closes the child's pipe ends in this process, then hands the remaining
 * ends to pump(), which writes the input and reads both outputs through poll until both outputs
 * reach end-of-file or the deadline passes. waitUntil() then reaps the child against the same
 * deadline; on timeout the child is sent SIGKILL and reaped. SIGPIPE is blocked only around the
 * I/O, and any pending one is consumed before the old mask comes back.
 */
#include "filter/linux/command_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The child receives this process's current environment unchanged through posix_spawnp.
extern char **environ;

namespace halvo::filtersvc {
namespace {

// Owns both ends of one pipe: fds[0] is the read end and fds[1] the write end, and -1 marks a
// closed end, so closing an end twice does nothing.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() { closeBoth(); }
    void closeBoth()
    {
        for (int &fd : fds) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    void closeEnd(int end)
    {
        if (fds[end] >= 0)
            ::close(fds[end]);
        fds[end] = -1;
    }
};

// Feeds stdin and drains stdout/stderr together, so a tool that writes a lot before reading
// all its input cannot deadlock against us. False when the deadline passed first.
bool pump(Pipe &in, Pipe &out, Pipe &err, const std::string &input, CommandOutput &result,
          std::chrono::steady_clock::time_point deadline)
{
    // Offset of the first input byte not yet written; writes resume from here across poll rounds.
    std::size_t written = 0;
    // With nothing to send, closing the write end at once gives the child end-of-file on stdin
    // instead of leaving it waiting for input.
    if (input.empty())
        in.closeEnd(1);
    char buffer[4096];
    // The loop ends only when both output read ends are closed; an open stdin end alone never
    // keeps it running.
    while (out.fds[0] >= 0 || err.fds[0] >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        // Slots are numbered in the order entries are added, so with stdout closed stderr takes
        // slot 0; -1 marks a pipe not polled this round.
        const int outIndex = out.fds[0] >= 0 ? int(n) : -1;
        if (outIndex >= 0)
            fds[n++] = {out.fds[0], POLLIN, 0};
        const int errIndex = err.fds[0] >= 0 ? int(n) : -1;
        if (errIndex >= 0)
            fds[n++] = {err.fds[0], POLLIN, 0};
        const int inIndex = in.fds[1] >= 0 ? int(n) : -1;
        if (inIndex >= 0)
            fds[n++] = {in.fds[1], POLLOUT, 0};
        // Rounded up, so a fraction of a millisecond still left counts as 1 ms of waiting rather
        // than as an expired deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Each poll waits at most 60 s, so a longer remaining time takes several rounds and the
        // int cast stays in range.
        const int ready = ::poll(fds, n, int(std::min<long long>(left.count(), 60'000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        // Any revents on stdin, POLLOUT or an error once the child closed its end, triggers a
        // write; the non-blocking descriptor makes a full pipe return a partial count or EAGAIN
        // instead of stalling.
        if (inIndex >= 0 && fds[inIndex].revents) {
            const ssize_t w = ::write(in.fds[1], input.data() + written, input.size() - written);
            if (w > 0)
                written += std::size_t(w);
            // A hard error such as EPIPE closes stdin and abandons the rest of the input, while
            // the outputs are still drained.
            if (w < 0 && errno != EINTR && errno != EAGAIN)
                in.closeEnd(1);
            if (written == input.size())
                in.closeEnd(1);
        }
        // Reads at most one 4096-byte chunk per ready pipe per round, so stdout and stderr advance
        // in turn; end-of-file or a hard read error closes that pipe and drops it from later
        // polls.
        const auto drain = [&](int index, Pipe &pipe, std::string &sink) {
            if (index < 0 || !fds[index].revents)
                return;
            const ssize_t r = ::read(pipe.fds[0], buffer, sizeof buffer);
            if (r > 0)
                sink.append(buffer, std::size_t(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                pipe.closeEnd(0);
        };
        drain(outIndex, out, result.standardOutput);
        drain(errIndex, err, result.standardError);
    }
    return true;
}

// Outcome of reaping: Exited with status filled in, the deadline passed, or waitpid failed.
enum class Wait { Exited, TimedOut, Failed };

// waitpid with a deadline: a tool may close its output and still not exit.
Wait waitUntil(pid_t pid, int &status, std::chrono::steady_clock::time_point deadline)
{
    // Polls with WNOHANG, pausing 1, 2, 4 ms and so on up to 50 ms between tries, so a quick exit
    // is seen within a few milliseconds and a slow one at most about 50 ms late.
    for (std::chrono::milliseconds pause{1};; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return Wait::Exited;
        // EINTR retries after the pause; any other error, such as ECHILD, ends the wait as Failed.
        if (done < 0 && errno != EINTR)
            return Wait::Failed;
        if (std::chrono::steady_clock::now() >= deadline)
            return Wait::TimedOut;
        ::usleep(useconds_t(pause.count() * 1000));
    }
}

} // namespace

// Both args[0] and argv[0] are used, so argv must hold at least the program name.
Result<CommandOutput> ProcessCommandRunner::run(const std::vector<std::string> &argv, const std::string &input)
{
    Pipe in, out, err;
    // All three pipes are close-on-exec; the dup2 actions give the child copies on 0, 1 and 2
    // without that flag, so only those survive the exec. If a later pipe2 fails, the Pipe
    // destructors close the earlier ones.
    if (::pipe2(in.fds, O_CLOEXEC) != 0 || ::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0)
        return fail(ErrorCode::Io, std::string("pipe: ") + std::strerror(errno));
    // Our end only: a tool that stops reading must not block the write past the deadline.
    ::fcntl(in.fds[1], F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    // The service blocks its stop signals (signalfd) and ignores SIGPIPE; the tool must not
    // inherit either.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals, all;
    sigemptyset(&noSignals);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // An empty mask unblocks every signal in the child and SETSIGDEF resets every signal to its
    // default action; without these flags both attributes are ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting
    // errno.
    const int spawnError = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // ENOENT, a program not found on PATH, maps to NotFound; any other spawn failure maps to
    // Unavailable.
    if (spawnError != 0)
        return fail(spawnError == ENOENT ? ErrorCode::NotFound : ErrorCode::Unavailable,
                    argv[0] + ": " + std::strerror(spawnError));
    // The timeout starts after the spawn and covers the I/O and the final wait together.
    const auto deadline = std::chrono::steady_clock::now() + _timeout;
    // Closing the child's ends here matters: a write end still open in this process would keep its
    // read end from reaching end-of-file, and pump would poll until the deadline.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);

    // A tool that exits before reading its input must not kill us with SIGPIPE.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocks SIGPIPE for this thread only, remembering the previous mask so it can be restored.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    CommandOutput result;
    const bool drained = pump(in, out, err, input, result, deadline);
    // Closing stdin before waiting gives the child end-of-file if pump stopped with input
    // unwritten.
    in.closeBoth();
    timespec none{0, 0};
    // A SIGPIPE raised by writing to a closed stdin stays pending while blocked; each zero-timeout
    // sigtimedwait consumes one, so none is delivered once the old mask returns.
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    // When pump ran out of time, the child is treated as timed out without trying to reap it
    // first.
    const Wait waited = drained ? waitUntil(pid, status, deadline) : Wait::TimedOut;
    if (waited == Wait::Failed)
        return fail(ErrorCode::Io, std::string("waitpid: ") + std::strerror(errno));
    if (waited == Wait::TimedOut) {
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking waitpid reaps the child; retrying on EINTR
        // keeps it from being left a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(ErrorCode::Timeout, argv[0] + " did not finish within "
                                            + std::to_string(_timeout.count()) + " ms and was killed");
    }
    // Death by a signal is folded into one integer in the shell's way: a child killed by SIGKILL
    // (9) reports 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace halvo::filtersvc
