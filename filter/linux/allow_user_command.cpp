/*
 * Runs the allow-user subcommand. It parses options, requires root, looks up the user in the
 * password database, makes sure the state directory exists, and then adds or removes that user's
 * uid in the allowed-users file. It exits 0 on success or --help, 2 on usage errors, and 1 on
 * permission, lookup, directory or file errors.
 */
#include "filter/linux/allowed_users.h"
#include "filter/linux/command_options.h"
#include "filter/linux/linux_commands.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::filtersvc {

using filter::cli::CommandStreams;

namespace {

constexpr const char *kAllowUserUsage = "usage: halvo-filter allow-user [--state-dir DIR] [--revoke] USER\n";

} // namespace

int runAllowUserCommand(const std::vector<std::string> &args, CommandStreams streams)
{
    auto options = parseCommandOptions(args, {"--state-dir"}, {"--revoke", "--help"});
    // --help is checked before the argument count, so it prints usage and succeeds even when no
    // user is given.
    if (options && options->flags.count("--help")) {
        streams.out << kAllowUserUsage;
        return 0;
    }
    // Exactly one user name is required. A parse error is printed first, followed by the usage
    // line, and the exit code is 2.
    if (!options || options->positional.size() != 1) {
        if (!options)
            streams.err << "halvo-filter allow-user: " << options.error().detail << '\n';
        streams.err << kAllowUserUsage;
        return 2;
    }
    // The root check comes after parsing, so usage errors report 2 even for users who are not
    // root.
    if (::geteuid() != 0) {
        streams.err << "halvo-filter allow-user: only root may allow users to control the filter "
                       "(run it with pkexec or sudo)\n";
        return 1;
    }
    const std::string &name = options->positional.front();
    const passwd *user = ::getpwnam(name.c_str());
    if (!user) {
        streams.err << "halvo-filter allow-user: no such user: " << name << '\n';
        return 1;
    }
    const std::string stateDirectory = options->valueOr("--state-dir", kDefaultStateDirectory);
    // Only the last path component is created, with mode 0755, and an already existing entry
    // (EEXIST) is accepted.
    if (::mkdir(stateDirectory.c_str(), 0755) != 0 && errno != EEXIST) {
        streams.err << "halvo-filter allow-user: cannot create " << stateDirectory << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    FileAllowedUsers users(stateDirectory);
    const bool revoke = options->flags.count("--revoke") > 0;
    // Allowing a uid that is already present and revoking a uid that is absent both succeed, and
    // the success line is still printed.
    auto changed = revoke ? users.revoke(user->pw_uid) : users.allow(user->pw_uid, user->pw_name);
    if (!changed) {
        streams.err << "halvo-filter allow-user: " << changed.error().detail << '\n';
        return 1;
    }
    streams.out << (revoke ? "user " : "allowed user ") << user->pw_name << " (uid " << user->pw_uid << ")"
                << (revoke ? " may no longer control the filter\n" : " to control the filter\n");
    return 0;
}

} // namespace halvo::filtersvc
