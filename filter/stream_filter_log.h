#pragma once
// A FilterLog that writes each line to a stream, prefixed with subsystem and category
// (stderr under systemd lands in the journal).

#include "filter/filter_log.h"

#include <ostream>

namespace halvo::filter {

class StreamFilterLog final : public FilterLog {
public:
    explicit StreamFilterLog(std::ostream &out) : _out(out) {}

    // FilterLog
    void write(std::string_view line) override
    {
        _out << kFilterLogSubsystem << '.' << kFilterLogCategory << ": " << line << '\n';
        _out.flush();
    }

private:
    std::ostream &_out;
};

} // namespace halvo::filter
