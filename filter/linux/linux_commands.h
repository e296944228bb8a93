#pragma once
// The subcommands of halvo-filter that run the Linux service and talk to it.

#include "filter/cli/subcommand.h"

namespace halvo::filtersvc {

// halvo-filter serve [--socket PATH] [--state-dir DIR] [--queue-num N] [--rules auto|xt|native]
//                    [--flow-memory FLOWS]
// The root service, in the foreground (systemd runs it).
int runServeCommand(const std::vector<std::string> &args, filter::cli::CommandStreams streams);

// halvo-filter ctl [--socket PATH] load|status|activate
// halvo-filter ctl [--socket PATH] save --enabled true|false [--vendor-config FILE] [--description TEXT]
// Sends one request and prints the answer line; exit 0 when it says ok, 1 when not, 2 for bad
// arguments, 3 when the service cannot be reached.
int runCtlCommand(const std::vector<std::string> &args, filter::cli::CommandStreams streams);

// halvo-filter allow-user [--state-dir DIR] [--revoke] USER
// Root only (the desktop app runs it through pkexec): lets USER control the filter.
int runAllowUserCommand(const std::vector<std::string> &args, filter::cli::CommandStreams streams);

// halvo-filter remove-rules
// Root only: removes the service's netfilter rules of this network namespace, also those a
// crashed service left behind (the package's removal runs it).
int runRemoveRulesCommand(const std::vector<std::string> &args, filter::cli::CommandStreams streams);

} // namespace halvo::filtersvc
