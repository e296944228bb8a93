#pragma once
// Writes log text to a file descriptor on a thread of its own, so a slow or stuck reader of the
// log (a full pipe, a stalled journal) never holds up the verdict loop. The queue is bounded:
// what does not fit is dropped and counted, and the count is written once the log moves again.
// write() may be called from any thread; the destructor writes what is queued, then ends the
// thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace halvo::filtersvc {

struct LogWriterOptions {
    std::size_t maxQueuedBytes = std::size_t(1) << 20;
    // Queued text is written when this much has gathered or after maxDelay, whichever comes
    // first: one wake-up of the writer per batch, not per line.
    std::size_t writeAtBytes = std::size_t(64) << 10;
    std::chrono::milliseconds maxDelay{100};
};

class LogWriter {
public:
    explicit LogWriter(int fd, LogWriterOptions options = {});
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // `lines` are whole lines, each ended by '\n'. Returns how many were dropped (0 or all).
    std::size_t write(std::string_view lines);
    std::uint64_t droppedLines() const;

private:
    void run();

    const int _fd;
    const LogWriterOptions _options;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::string _queue;                  // guarded by _mutex
    std::uint64_t _droppedUnreported = 0; // guarded by _mutex
    std::uint64_t _droppedTotal = 0;      // guarded by _mutex
    bool _stopping = false;               // guarded by _mutex
    std::thread _thread;
};

} // namespace halvo::filtersvc
