/*
 * Installs and removes the service's netfilter rules by running the nft or iptables tools through
 * a CommandRunner. install always removes first, then loads a single nft script or one
 * iptables-restore script per IP family. remove clears both the xt and the native form for both
 * families, keeping the first error while still trying the rest. runChecked turns a nonzero exit
 * into an Unavailable error naming the command line and its trimmed standard error.
 */
#include "filter/linux/rule_installer.h"

namespace halvo::filtersvc {
namespace {

const char *xtTool(IpFamily family)
{
    return family == IpFamily::V4 ? "iptables" : "ip6tables";
}

std::string joined(const std::vector<std::string> &argv)
{
    std::string text;
    for (const std::string &arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

} // namespace

NetfilterRuleInstaller::NetfilterRuleInstaller(CommandRunner &runner, RuleForm form, RuleOptions options)
    : _runner(runner), _form(form), _options(options)
{
}

RuleForm NetfilterRuleInstaller::detectForm(CommandRunner &runner, const RuleOptions &options)
{
    // nft -c only checks the probe script and loads nothing; a missing nft or a failed check both
    // choose the xt form.
    const auto probe = runner.run({"nft", "-c", "-f", "-"}, nftQueueProbeScript(options));
    return probe && probe->exitCode == 0 ? RuleForm::Native : RuleForm::Xt;
}

Result<CommandOutput> NetfilterRuleInstaller::runChecked(const std::vector<std::string> &argv,
                                                         const std::string &input)
{
    auto output = _runner.run(argv, input);
    if (!output)
        return output;
    if (output->exitCode != 0) {
        std::string message = output->standardError;
        // Trailing newlines and spaces are trimmed so the message ends cleanly after the colon.
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        return fail(ErrorCode::Unavailable,
                    joined(argv) + " exited with " + std::to_string(output->exitCode) + ": " + message);
    }
    return output;
}

Result<void> NetfilterRuleInstaller::install()
{
    // Removing first keeps repeated installs from stacking duplicate chains or jumps.
    if (auto removed = remove(); !removed)
        return removed;
    if (_form == RuleForm::Native) {
        if (auto done = runChecked({"nft", "-f", "-"}, nftScript(_options)); !done)
            return fail(done.error().code, done.error().detail);
        return {};
    }
    // IPv4 is loaded before IPv6; if a load fails, everything is removed again so no
    // half-installed set stays, and the error returned is the load's, not the removal's.
    for (IpFamily family : {IpFamily::V4, IpFamily::V6}) {
        const std::string tool = std::string(xtTool(family)) + "-restore";
        // --noflush adds to the tables rather than replacing their other rules; -w waits for the
        // xtables lock.
        if (auto done = runChecked({tool, "-w", "--noflush"}, xtRestoreScript(family, _options)); !done) {
            (void)remove();
            return fail(done.error().code, done.error().detail);
        }
    }
    return {};
}

Result<void> NetfilterRuleInstaller::remove()
{
    // Both forms: the form a crashed run used may not be the one chosen now.
    Result<void> result;
    for (IpFamily family : {IpFamily::V4, IpFamily::V6}) {
        // A failure does not stop the loop: the later removals still run and only the first error
        // is returned.
        if (auto removed = removeXt(family); !removed && result)
            result = removed;
    }
    if (auto removed = removeNative(); !removed && result)
        result = removed;
    return result;
}

Result<void> NetfilterRuleInstaller::removeXt(IpFamily family)
{
    const std::string tool = xtTool(family);
    // The main chains first: the mangle one jumps to the data chain, which can go only after.
    for (const auto &[table, chain] : {std::pair{"mangle", kXtChain}, std::pair{"filter", kXtChain},
                                       std::pair{"mangle", kXtDataChain}}) {
        const auto listed = _runner.run({tool, "-w", "-t", table, "-S", chain}, {});
        // NotFound from the runner means the tool itself is missing, unlike a nonzero exit.
        if (!listed && listed.error().code == ErrorCode::NotFound)
            return {}; // no iptables on this machine: no xt rules either
        if (!listed)
            return fail(listed.error().code, listed.error().detail);
        // A nonzero exit from -S means the chain does not exist in this table.
        if (listed->exitCode != 0)
            continue; // no such chain
        // Every jump to the chain, however often a crashed run added it.
        for (int i = 0; chain == std::string(kXtChain) && i < 64; ++i) {
            const auto deleted = _runner.run({tool, "-w", "-t", table, "-D", "OUTPUT", "-j", chain}, {});
            if (!deleted || deleted->exitCode != 0)
                break;
        }
        // A chain must be empty before -X can delete it, hence the flush.
        if (auto flushed = runChecked({tool, "-w", "-t", table, "-F", chain}); !flushed)
            return fail(flushed.error().code, flushed.error().detail);
        if (auto deleted = runChecked({tool, "-w", "-t", table, "-X", chain}); !deleted)
            return fail(deleted.error().code, deleted.error().detail);
    }
    return {};
}

Result<void> NetfilterRuleInstaller::removeNative()
{
    const std::string table = kNftTable;
    if (const auto version = _runner.run({"nft", "--version"}, {}); !version && version.error().code == ErrorCode::NotFound)
        return {}; // no nft on this machine: no native rules either
    // Declaring the table first makes the delete succeed whether or not it existed.
    if (auto done = runChecked({"nft", "-f", "-"}, "table inet " + table + "\ndelete table inet " + table + "\n");
        !done)
        return fail(done.error().code, done.error().detail);
    return {};
}

} // namespace halvo::filtersvc
