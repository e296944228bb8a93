#pragma once
// What `halvo` was asked to do by its arguments: the desktop app (no arguments, or one halvo:
// address from the scheme handler), the app without window, its version, a subcommand, or nothing
// it knows.

#include <QStringList>
#include <QUrl>

namespace halvo::shell {

struct LaunchRequest {
    enum class Mode { Desktop, Headless, Version, Command, Usage };
    Mode mode = Mode::Usage;
    // Desktop: the address handed over; empty for a plain launch or a malformed address.
    QUrl address;
    // Command: the subcommand and its own arguments.
    QString command;
    QStringList commandArguments;
};

// The arguments without the program name. A malformed halvo: address is logged and the launch
// goes on as a plain one.
LaunchRequest parseLaunchArguments(const QStringList &arguments);

extern const char *const kUsage;

} // namespace halvo::shell
