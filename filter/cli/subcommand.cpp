/*
 * Dispatches argv[1] to the matching entry of a subcommand table, passing it the arguments that
 * follow, or prints the table's usage.
 */
#include "filter/cli/subcommand.h"

#include <ostream>

namespace halvo::filter::cli {
namespace {

void printUsage(std::span<const Subcommand> subcommands, std::ostream &out)
{
    out << "usage: halvo-filter COMMAND [ARGS…]\n\ncommands:\n";
    // Each name is padded to 12 columns with at least one space: "sni" gets 9 spaces, a 14-letter
    // name gets 1.
    for (const Subcommand &subcommand : subcommands)
        out << "  " << subcommand.name << std::string(subcommand.name.size() < 12 ? 12 - subcommand.name.size() : 1, ' ')
            << subcommand.summary << '\n';
    out << "\nRun 'halvo-filter COMMAND --help' for a command's options.\n";
}

} // namespace

int runSubcommand(std::span<const Subcommand> subcommands, int argc, char **argv,
                  CommandStreams streams)
{
    // A missing command is an error, with usage on stderr and status 2, while an explicit help
    // request prints usage to stdout and returns 0.
    if (argc < 2) {
        printUsage(subcommands, streams.err);
        return 2;
    }
    const std::string_view name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        printUsage(subcommands, streams.out);
        return 0;
    }
    for (const Subcommand &subcommand : subcommands) {
        if (subcommand.name == name)
            return subcommand.run(std::vector<std::string>(argv + 2, argv + argc), streams);
    }
    streams.err << "halvo-filter: unknown command '" << name << "'\n";
    printUsage(subcommands, streams.err);
    return 2;
}

} // namespace halvo::filter::cli
