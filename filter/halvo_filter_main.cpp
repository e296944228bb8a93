// halvo-filter: the content filter's command-line entry. Each subcommand is one line below.

#include "filter/cli/check_command.h"
#include "filter/cli/sni_command.h"
#include "filter/cli/subcommand.h"
#include "filter/linux/linux_commands.h"
#include "filter/linux/pkexec_invocation.h"

#include <array>
#include <cstdlib>
#include <iostream>

namespace {

using halvo::filter::cli::Subcommand;

// Each entry pairs a subcommand name with its one-line help and its handler. main passes the table
// to runSubcommand together with the process streams.
constexpr std::array kSubcommands{
    Subcommand{"check", "judge flow descriptions (JSON lines) against a block list",
               halvo::filter::cli::runCheckCommand},
    Subcommand{"sni", "print the TLS server name found in a ClientHello",
               halvo::filter::cli::runSniCommand},
    Subcommand{"serve", "run the filter service (root; systemd starts it)", halvo::filtersvc::runServeCommand},
    Subcommand{"ctl", "send one request to the filter service", halvo::filtersvc::runCtlCommand},
    Subcommand{"allow-user", "let a user control the filter service (root)", halvo::filtersvc::runAllowUserCommand},
    Subcommand{"remove-rules", "remove the service's netfilter rules (root)", halvo::filtersvc::runRemoveRulesCommand},
};

} // namespace

int main(int argc, char **argv)
{
    // Unsyncing the C++ streams from C stdio speeds up stream I/O. After this, output mixed with
    // printf-style calls may interleave in any order.
    std::ios::sync_with_stdio(false);
    // Under pkexec (PKEXEC_UID set), the arguments after the program name are checked before any
    // subcommand runs, and a refusal is printed and exits 1.
    if (std::getenv("PKEXEC_UID")) {
        if (const auto refusal = halvo::filtersvc::refusalUnderPkexec({argv + 1, argv + argc})) {
            std::cerr << *refusal << '\n';
            return 1;
        }
    }
    return halvo::filter::cli::runSubcommand(kSubcommands, argc, argv,
                                             {std::cin, std::cout, std::cerr});
}
