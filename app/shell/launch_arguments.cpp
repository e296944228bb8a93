/*
 * Maps the arguments after the program name to a LaunchRequest. Anything unmatched keeps the
 * default Mode::Usage, for which kUsage is the text to print.
 */
#include "launch_arguments.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLaunch, "pemra.Halvo.HalvoMac.launch")

namespace halvo::shell {

const char *const kUsage = "usage: halvo [halvo://…] | halvo --headless | halvo --version | halvo login [--email E] [--password-stdin]"
                           " | halvo logout | halvo whoami\n";

LaunchRequest parseLaunchArguments(const QStringList &arguments)
{
    LaunchRequest request;
    if (arguments.isEmpty()) {
        request.mode = LaunchRequest::Mode::Desktop;
        return request;
    }
    const QString &first = arguments.first();
    if (arguments.size() == 1 && first.startsWith(QLatin1String("halvo:"), Qt::CaseInsensitive)) {
        request.mode = LaunchRequest::Mode::Desktop;
        const QUrl address(first, QUrl::StrictMode);
        if (address.isValid() && address.scheme() == QLatin1String("halvo") && !address.host().isEmpty())
            request.address = address;
        else
            qCWarning(lcLaunch, "ignoring a malformed halvo: address");
        return request;
    }
    // Extra arguments after --headless or --version make the request fall through to Usage.
    if (first == QLatin1String("--headless") && arguments.size() == 1) {
        request.mode = LaunchRequest::Mode::Headless;
        return request;
    }
    if (first == QLatin1String("--version") && arguments.size() == 1) {
        request.mode = LaunchRequest::Mode::Version;
        return request;
    }
    // Subcommands take any arguments that follow. For example, ["login", "--email", "a"] gives
    // command "login" with ["--email", "a"]. An unknown first word stays Usage.
    if (first == QLatin1String("login") || first == QLatin1String("logout") || first == QLatin1String("whoami")) {
        request.mode = LaunchRequest::Mode::Command;
        request.command = first;
        request.commandArguments = arguments.mid(1);
    }
    return request;
}

} // namespace halvo::shell
