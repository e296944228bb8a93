/*
 * Decides whether a command line may run under pkexec: only allow-user with no --state-dir option
 * passes.
 */
#include "filter/linux/pkexec_invocation.h"

#include <algorithm>

namespace halvo::filtersvc {

std::optional<std::string> refusalUnderPkexec(const std::vector<std::string> &args)
{
    if (args.empty() || args.front() != "allow-user")
        return "halvo-filter: run through pkexec, only 'allow-user USER' is accepted";
    // starts_with catches both "--state-dir VALUE" and "--state-dir=VALUE", anywhere in the
    // arguments.
    const bool choosesDirectory = std::any_of(args.begin(), args.end(), [](const std::string &arg) {
        return arg.starts_with("--state-dir");
    });
    if (choosesDirectory)
        return "halvo-filter: run through pkexec, allow-user works on the default state directory only";
    return std::nullopt;
}

} // namespace halvo::filtersvc
