#pragma once
// The service's log: the provider's lines (subsystem and category as the filter logs them) and
// the service's own, to stderr, which systemd hands to the journal. Each line is escaped (it may
// carry a server name or a tool's message), gathered during a turn of the verdict loop and handed
// to a LogWriter after the verdicts went out: logging never delays or blocks a packet. Counts
// the provider's decisions by rule from its (fixed) log lines. Loop thread only, but for
// fromOtherCode.

#include "filter/filter_log.h"
#include "filter/linux/decision_counters.h"
#include "filter/linux/log_writer.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvo::filtersvc {

class ServiceLog final : public filter::FilterLog {
public:
    ServiceLog(int fd, DecisionCounters &counters, LogWriterOptions options = {});
    ~ServiceLog() override { flush(); }

    // FilterLog
    void write(std::string_view line) override;

    // The service's own lines (not the provider's).
    void service(std::string_view line);
    // Hands the lines gathered so far to the writer.
    void flush();
    // A line other code wrote to std::cerr, as it is. Any thread.
    void fromOtherCode(std::string_view line);

private:
    void append(std::string_view prefix, std::string_view line);

    DecisionCounters &_counters;
    LogWriter _writer;
    std::string _buffer;
};

// The rule (index into kRuleNames) a provider log line reports, if any.
std::optional<std::size_t> ruleOfLogLine(std::string_view line);

} // namespace halvo::filtersvc
