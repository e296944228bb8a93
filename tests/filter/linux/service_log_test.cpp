/*
 * Tests ServiceLog writing to a pipe. Outside text is escaped onto one prefixed line per call.
 * When the reader never keeps up, the writer drops lines instead of blocking, counts them, and
 * reports the count when it is destroyed.
 */
#include "filter/linux/service_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <future>
#include <poll.h>
#include <unistd.h>

namespace halvo::filtersvc {
namespace {

using namespace std::chrono_literals;

class Pipe {
public:
    // Close-on-exec keeps both ends out of any child process.
    Pipe() { EXPECT_EQ(::pipe2(_fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : _fds)
            ::close(fd);
    }
    int writeEnd() const { return _fds[1]; }
    // What is in the pipe now and until it stays empty for `quiet`.
    std::string drain(std::chrono::milliseconds quiet = 500ms)
    {
        std::string text;
        char buffer[65536];
        pollfd p{_fds[0], POLLIN, 0};
        // Stops once poll sees nothing for `quiet`, or on end of file or a read error.
        while (::poll(&p, 1, int(quiet.count())) > 0) {
            const ssize_t n = ::read(_fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, std::size_t(n));
        }
        return text;
    }

private:
    int _fds[2] = {-1, -1};
};

TEST(ServiceLog, writesOutsideTextAsOneLineThatShowsWhatItHeld)
{
    Pipe pipe;
    DecisionCounters counters;
    {
        ServiceLog log(pipe.writeEnd(), counters);
        log.write("SNI=evil.example\nhalvo-filter: stopped\r\x1b[2K\\x");
        log.write("BLOCKED sni=b\xc3\xbc" "cher.de \xe2\x80\xae" "moc.elgoog \xe2\x80\xa8 \xc2\x85 \xff\xfe \x7f");
        log.service("cannot install the filter rules: line 1\n    line 2\tend");
    }
    EXPECT_EQ(pipe.drain(),
              "pemra.Halvo.HalvoMac.HalvoMacFilter.filter: SNI=evil.example\\nhalvo-filter: stopped\\r\\x1b[2K\\\\x\n"
              "pemra.Halvo.HalvoMac.HalvoMacFilter.filter: BLOCKED sni=b\xc3\xbc" "cher.de \\u202emoc.elgoog \\u2028 "
              "\\u0085 \\xff\\xfe \\x7f\n"
              "halvo-filter: cannot install the filter rules: line 1\\n    line 2\\tend\n");
    EXPECT_EQ(counters.byRule[5], 1u) << "the rule is still counted from the line as the provider wrote it";
}

TEST(ServiceLog, aLogNobodyReadsNeverBlocksAndWhatIsDroppedIsCounted)
{
    Pipe pipe; // nobody reads it until the end: it fills after 64 KiB
    DecisionCounters counters;
    auto log = std::make_unique<ServiceLog>(pipe.writeEnd(), counters,
                                            LogWriterOptions{.maxQueuedBytes = 256 * 1024});
    // Each line is 80 bytes, so 20 000 of them make 1.6 MB, far beyond a 64 KiB pipe plus a 256
    // KiB queue. Some must be dropped, and not all can be.
    const std::string line = "flow proto=6 type=1 port=443 ip=192.0.2." + std::string(40, '7');
    auto producer = std::async(std::launch::async, [&] {
        for (int turn = 0; turn < 20'000; ++turn) {
            log->write(line);
            log->flush(); // once per turn of the verdict loop
        }
    });
    // A generous bound that only a blocked producer misses.
    ASSERT_EQ(producer.wait_for(60s), std::future_status::ready) << "the verdict loop was held up by the log";
    EXPECT_GT(counters.logLinesDropped, 0u);
    EXPECT_LT(counters.logLinesDropped, 20'000u);

    std::string written;
    // The reader drains while reset writes out the queue, so the pipe has room for it.
    auto reader = std::async(std::launch::async, [&] { written = pipe.drain(2s); });
    log.reset(); // writes what is queued, then the count of what was dropped
    reader.get();
    // Each report gives the lines dropped since the one before.
    std::uint64_t reported = 0;
    std::uint64_t kept = 0;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(" log line(s) dropped: the log did not keep up"))
            reported += std::stoull(line.substr(std::string("halvo-filter: ").size()));
        else
            kept += line.ends_with(std::string(40, '7'));
    }
    EXPECT_EQ(reported, counters.logLinesDropped);
    EXPECT_EQ(kept + counters.logLinesDropped, 20'000u) << "every line is written or counted";
}

} // namespace
} // namespace halvo::filtersvc
