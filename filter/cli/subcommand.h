#pragma once
// The subcommands of the halvo-filter executable. Each is a function of its arguments (after
// the subcommand's name) and the process's standard streams, returning the exit status.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::filter::cli {

struct CommandStreams {
    std::istream &in;
    std::ostream &out;
    std::ostream &err;
};

using CommandFunction = int (*)(const std::vector<std::string> &args, CommandStreams streams);

struct Subcommand {
    std::string_view name;
    std::string_view summary;
    CommandFunction run;
};

// Runs the subcommand named by argv[1]; prints the list of subcommands for none, "help",
// "--help" or "-h"; exit status 2 for an unknown one.
int runSubcommand(std::span<const Subcommand> subcommands, int argc, char **argv,
                  CommandStreams streams);

} // namespace halvo::filter::cli
