#pragma once
// A FilterLog that keeps the lines in memory: the check tool reports them per flow, tests read
// them back.

#include "filter/filter_log.h"

#include <string>
#include <vector>

namespace halvo::filter {

class RecordingFilterLog final : public FilterLog {
public:
    // FilterLog
    void write(std::string_view line) override { _lines.emplace_back(line); }

    const std::vector<std::string> &lines() const { return _lines; }
    void clear() { _lines.clear(); }

private:
    std::vector<std::string> _lines;
};

} // namespace halvo::filter
