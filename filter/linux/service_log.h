#pragma once
// The service's log: the provider's lines (subsystem and category as the filter logs them) and
// the service's own, to stderr, which systemd hands to the journal. Lines are buffered and
// written once per turn of the verdict loop, after the verdicts went out, so logging never
// delays a packet. Counts the provider's decisions by rule from its (fixed) log lines.
// Loop thread only.

#include "filter/filter_log.h"
#include "filter/linux/decision_counters.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvo::filtersvc {

class ServiceLog final : public filter::FilterLog {
public:
    ServiceLog(int fd, DecisionCounters &counters) : _fd(fd), _counters(counters) {}
    ~ServiceLog() override { flush(); }

    // FilterLog
    void write(std::string_view line) override;

    // The service's own lines (not the provider's).
    void service(std::string_view line);
    void flush();

private:
    int _fd;
    DecisionCounters &_counters;
    std::string _buffer;
};

// The rule (index into kRuleNames) a provider log line reports, if any.
std::optional<std::size_t> ruleOfLogLine(std::string_view line);

} // namespace halvo::filtersvc
