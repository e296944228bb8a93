/*
 * Implements the remove-rules command: it parses the arguments, requires root, and removes the
 * service's netfilter rules with a netfilter installer, returning 0 on success, 1 when not root or
 * removal failed, and 2 for bad usage.
 */
#include "filter/linux/command_options.h"
#include "filter/linux/linux_commands.h"
#include "filter/linux/rule_installer.h"

#include <ostream>
#include <unistd.h>

namespace halvo::filtersvc {

using filter::cli::CommandStreams;

namespace {

constexpr const char *kRemoveRulesUsage = "usage: halvo-filter remove-rules\n";

} // namespace

int runRemoveRulesCommand(const std::vector<std::string> &args, CommandStreams streams)
{
    auto options = parseCommandOptions(args, {}, {"--help"});
    if (options && options->flags.count("--help")) {
        streams.out << kRemoveRulesUsage;
        return 0;
    }
    // Bad usage is a parse error or any positional argument; a parse error's detail is printed
    // before the usage line.
    if (!options || !options->positional.empty()) {
        if (!options)
            streams.err << "halvo-filter remove-rules: " << options.error().detail << '\n';
        streams.err << kRemoveRulesUsage;
        return 2;
    }
    // Checked before any tool runs, so a run without root exits 1 and leaves the rules untouched.
    if (::geteuid() != 0) {
        streams.err << "halvo-filter remove-rules: only root may change netfilter rules\n";
        return 1;
    }
    ProcessCommandRunner runner;
    // Removal covers both forms whichever is named here.
    NetfilterRuleInstaller rules(runner, RuleForm::Xt, RuleOptions{});
    if (auto removed = rules.remove(); !removed) {
        streams.err << "halvo-filter remove-rules: " << removed.error().detail << '\n';
        return 1;
    }
    return 0;
}

} // namespace halvo::filtersvc
