#pragma once

#include "filter/cli/subcommand.h"

namespace halvo::filter::cli {

// halvo-filter sni [FILE]: prints the TLS server name in the raw bytes of FILE (or `in`), as
// the filter would read it from a flow's first outbound bytes. Exit status 0 with a name, 1
// without, 2 when the input cannot be read.
int runSniCommand(const std::vector<std::string> &args, CommandStreams streams);

} // namespace halvo::filter::cli
