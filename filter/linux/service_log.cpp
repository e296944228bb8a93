/*
 * Implements the service log. Provider lines are counted by rule, given the filter's subsystem and
 * category as prefix, escaped, and buffered until flush. The service's own lines are flushed at
 * once. Lines from other code skip both the buffer and the counters. Every write goes through the
 * LogWriter, and the count it returns is added to logLinesDropped.
 */
#include "filter/linux/service_log.h"

#include "filter/linux/log_text.h"

#include <array>

namespace halvo::filtersvc {

// Returns the index of the first prefix the line starts with. The prefix order must match
// kRuleNames, because write uses this index into byRule.
std::optional<std::size_t> ruleOfLogLine(std::string_view line)
{
    // The provider's fixed line texts, in the order of kRuleNames.
    static constexpr std::array<std::string_view, kRuleNames.size()> kPrefixes = {
        "BLOCKED ip=", "DROP doh host=", "BLOCKED host=", "DROP quic udp/443", "DROP doh sni=", "BLOCKED sni=",
        "peek: no SNI in ", "SNI="};
    for (std::size_t i = 0; i < kPrefixes.size(); ++i) {
        if (line.starts_with(kPrefixes[i]))
            return i;
    }
    return std::nullopt;
}

ServiceLog::ServiceLog(int fd, DecisionCounters &counters, LogWriterOptions options)
    : _counters(counters), _writer(fd, options)
{
}

void ServiceLog::append(std::string_view prefix, std::string_view line)
{
    _buffer += prefix;
    appendEscapedLogText(_buffer, line);
    _buffer += '\n';
}

void ServiceLog::write(std::string_view line)
{
    if (const auto rule = ruleOfLogLine(line))
        ++_counters.byRule[*rule];
    static const std::string prefix = std::string(filter::kFilterLogSubsystem) + "." + std::string(filter::kFilterLogCategory) + ": ";
    append(prefix, line);
    // Past 64 KiB the buffer is flushed without waiting for the turn to end, which bounds its
    // size.
    if (_buffer.size() > (1 << 16))
        flush();
}

void ServiceLog::service(std::string_view line)
{
    append("halvo-filter: ", line);
    flush();
}

void ServiceLog::flush()
{
    if (_buffer.empty())
        return;
    _counters.logLinesDropped += _writer.write(_buffer);
    _buffer.clear();
}

// Escapes into a local string and writes straight to the writer, so it never touches _buffer or
// the counters. The writer's drop count is discarded here.
void ServiceLog::fromOtherCode(std::string_view line)
{
    std::string escaped;
    appendEscapedLogText(escaped, line);
    escaped += '\n';
    (void)_writer.write(escaped);
}

} // namespace halvo::filtersvc
