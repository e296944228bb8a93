#include "filter/linux/service_log.h"

#include <array>
#include <cerrno>
#include <unistd.h>

namespace halvo::filtersvc {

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

void ServiceLog::write(std::string_view line)
{
    if (const auto rule = ruleOfLogLine(line))
        ++_counters.byRule[*rule];
    _buffer += filter::kFilterLogSubsystem;
    _buffer += '.';
    _buffer += filter::kFilterLogCategory;
    _buffer += ": ";
    _buffer += line;
    _buffer += '\n';
    if (_buffer.size() > (1 << 16))
        flush();
}

void ServiceLog::service(std::string_view line)
{
    _buffer += "halvo-filter: ";
    _buffer += line;
    _buffer += '\n';
    flush();
}

void ServiceLog::flush()
{
    std::size_t written = 0;
    while (written < _buffer.size()) {
        const ssize_t n = ::write(_fd, _buffer.data() + written, _buffer.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a log that cannot be written must not stop the filter
        written += std::size_t(n);
    }
    _buffer.clear();
}

} // namespace halvo::filtersvc
