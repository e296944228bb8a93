#include "filter/linux/log_writer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace halvo::filtersvc {
namespace {

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a log that cannot be written must not stop the filter
        text.remove_prefix(std::size_t(n));
    }
}

// The writer thread takes no signals: a stop signal must reach the verdict loop (signalfd), not
// end the process from a thread that happened to have it unblocked.
std::thread startWithoutSignals(std::function<void()> body)
{
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

} // namespace

LogWriter::LogWriter(int fd, LogWriterOptions options)
    : _fd(fd), _options(options), _thread(startWithoutSignals([this] { run(); }))
{
}

LogWriter::~LogWriter()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    _thread.join();
}

std::size_t LogWriter::write(std::string_view lines)
{
    if (lines.empty())
        return 0;
    bool wake = false;
    {
        std::lock_guard lock(_mutex);
        if (_queue.size() + lines.size() > _options.maxQueuedBytes) {
            const auto count = std::size_t(std::count(lines.begin(), lines.end(), '\n'));
            _droppedUnreported += count;
            _droppedTotal += count;
            return count;
        }
        // The writer sleeps while nothing is queued: the first text starts its delay.
        wake = _queue.empty() || (_queue.size() < _options.writeAtBytes && _queue.size() + lines.size() >= _options.writeAtBytes);
        _queue.append(lines);
    }
    if (wake)
        _wake.notify_one();
    return 0;
}

std::uint64_t LogWriter::droppedLines() const
{
    std::lock_guard lock(_mutex);
    return _droppedTotal;
}

void LogWriter::run()
{
    std::string batch;
    for (;;) {
        std::uint64_t dropped = 0;
        bool stopping = false;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            _wake.wait_for(lock, _options.maxDelay,
                           [this] { return _stopping || _queue.size() >= _options.writeAtBytes; });
            batch.swap(_queue);
            dropped = std::exchange(_droppedUnreported, 0);
            stopping = _stopping;
        }
        writeAll(_fd, batch);
        batch.clear();
        if (dropped > 0)
            writeAll(_fd, "halvo-filter: " + std::to_string(dropped) + " log line(s) dropped: the log did not keep up\n");
        if (stopping) {
            std::lock_guard lock(_mutex);
            if (_queue.empty())
                return;
        }
    }
}

} // namespace halvo::filtersvc
