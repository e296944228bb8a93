#include "filter/linux/service_log.h"

#include <array>
#include <cerrno>
#include <unistd.h>
#include <utility>

namespace halvo::filtersvc {

std::string_view ruleOfLogLine(std::string_view line)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRules{{
        {"BLOCKED ip=", "address"},
        {"DROP doh host=", "resolverHost"},
        {"BLOCKED host=", "blockedHost"},
        {"DROP quic udp/443", "quic"},
        {"DROP doh sni=", "resolverServerName"},
        {"BLOCKED sni=", "blockedServerName"},
        {"peek: no SNI in ", "noServerName"},
    }};
    for (const auto &[prefix, rule] : kRules) {
        if (line.starts_with(prefix))
            return rule;
    }
    if (line.starts_with("SNI="))
        return "serverNameSeen";
    return {};
}

void ServiceLog::write(std::string_view line)
{
    if (const auto rule = ruleOfLogLine(line); !rule.empty())
        ++_counters.byRule[std::string(rule)];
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
