/*
 * Splits a subcommand's arguments in one pass into positional arguments, declared flags and
 * declared value options. Any argument that starts with "--" must be declared, or parsing fails.
 */
#include "filter/linux/command_options.h"

namespace halvo::filtersvc {

Result<CommandOptions> parseCommandOptions(const std::vector<std::string> &args, const std::set<std::string> &valueOptions,
                                           const std::set<std::string> &flagOptions)
{
    CommandOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // "-" and "-x" count as positional arguments. A bare "--" is treated as an option name and
        // fails unless it is declared.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            options.positional.push_back(arg);
            continue;
        }
        if (flagOptions.count(arg)) {
            options.flags.insert(arg);
            continue;
        }
        if (!valueOptions.count(arg))
            return fail(ErrorCode::InvalidInput, "unknown option " + arg);
        if (i + 1 >= args.size())
            return fail(ErrorCode::InvalidInput, "option " + arg + " needs a value");
        // The next argument is taken as the value even if it starts with "--", and a repeated
        // option keeps its last value: "--state-dir /a --state-dir /b" gives "/b".
        options.values[arg] = args[++i];
    }
    return options;
}

} // namespace halvo::filtersvc
