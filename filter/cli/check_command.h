#pragma once

#include "filter/cli/subcommand.h"

namespace halvo::filter::cli {

// halvo-filter check --config FILE [--resolve]: judges flow descriptions (JSON lines on `in`)
// against the vendor configuration in FILE and answers each with a JSON line on `out`.
// Exit status 0, or 2 for bad arguments, an unreadable configuration or any bad flow line.
int runCheckCommand(const std::vector<std::string> &args, CommandStreams streams);

} // namespace halvo::filter::cli
