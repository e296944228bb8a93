/*
 * Implements the ctl subcommand: it parses the options, builds one JSON request, sends it as a
 * single line over a Unix stream socket, prints the first answer line and turns the outcome into
 * an exit status. A save request carries a whole configuration, while load, status and activate
 * carry only the verb. Exit status 0 means help was shown or the answer was an object with ok
 * true, 1 means any other answer, 2 means a usage error and 3 means the exchange itself failed.
 */
#include "filter/linux/command_options.h"
#include "filter/linux/durable_file.h"
#include "filter/linux/linux_commands.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvo::filtersvc {
namespace {

using filter::cli::CommandStreams;
using nlohmann::json;

constexpr const char *kCtlUsage =
    "usage: halvo-filter ctl [--socket PATH] load|status|activate\n"
    "       halvo-filter ctl [--socket PATH] save --enabled true|false [--vendor-config FILE] [--description TEXT]\n";

// Prints the problem, when there is one, then the usage text, both to the error stream; every
// usage error exits with status 2.
int usage(CommandStreams streams, const std::string &problem)
{
    if (!problem.empty())
        streams.err << "halvo-filter ctl: " << problem << '\n';
    streams.err << kCtlUsage;
    return 2;
}

// The configuration always has the same shape: description and vendor configuration are JSON null
// when not given, sockets are filtered and packets are not.
Result<json> saveRequest(const CommandOptions &options)
{
    const std::string enabled = options.valueOr("--enabled", "");
    // Only the exact strings pass: "True", "1" or a missing option are all refused.
    if (enabled != "true" && enabled != "false")
        return fail(ErrorCode::InvalidInput, "save needs --enabled true or --enabled false");
    json vendor = nullptr;
    if (const std::string file = options.valueOr("--vendor-config", ""); !file.empty()) {
        auto content = readFile(file);
        if (!content)
            return fail(content.error().code, content.error().detail);
        // readFile reports a missing file as an empty optional rather than an error, so that case
        // is turned into NotFound here.
        if (!*content)
            return fail(ErrorCode::NotFound, "no such file: " + file);
        // With exceptions turned off, parse returns a discarded value on bad input instead of
        // throwing.
        vendor = json::parse(**content, nullptr, false);
        if (vendor.is_discarded())
            return fail(ErrorCode::InvalidInput, file + " is not JSON");
    }
    json description = nullptr;
    // Presence is checked rather than using valueOr, so an empty --description is sent as "" and
    // not as null.
    if (options.values.count("--description"))
        description = options.values.at("--description");
    return json{{"request", "save"},
                {"configuration",
                 {{"enabled", enabled == "true"},
                  {"localizedDescription", description},
                  {"providerConfiguration",
                   {{"filterSockets", true}, {"filterPackets", false}, {"vendorConfiguration", vendor}}}}}};
}

// Returns the text before the first newline of the answer; anything the service sends after it is
// dropped.
Result<std::string> exchange(const std::string &socketPath, const std::string &line)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is
    // refused.
    if (socketPath.size() >= sizeof address.sun_path)
        return fail(ErrorCode::InvalidInput, "socket path too long");
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(ErrorCode::Io, std::string("socket: ") + std::strerror(errno));
    // errno is saved first because close may overwrite it; every failure after the socket exists
    // is reported as Unavailable.
    const auto closeAndFail = [fd](const std::string &what) {
        const int error = errno;
        ::close(fd);
        return fail(ErrorCode::Unavailable, what + ": " + std::strerror(error));
    };
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return closeAndFail("cannot connect to " + socketPath);
    const std::string request = line + "\n";
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process; the loop resends the rest after partial sends.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return closeAndFail("cannot send");
        sent += std::size_t(n);
    }
    std::string answer;
    char buffer[65536];
    while (answer.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return closeAndFail("cannot receive");
        // End of stream before any newline ends the loop, and the missing newline then becomes a
        // Protocol error.
        if (n == 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    const auto newline = answer.find('\n');
    if (newline == std::string::npos)
        return fail(ErrorCode::Protocol, "the service closed the connection without an answer");
    return answer.substr(0, newline);
}

} // namespace

int runCtlCommand(const std::vector<std::string> &args, CommandStreams streams)
{
    auto options = parseCommandOptions(args, {"--socket", "--enabled", "--vendor-config", "--description"}, {"--help"});
    if (!options)
        return usage(streams, options.error().detail);
    if (options->flags.count("--help")) {
        streams.out << kCtlUsage;
        return 0;
    }
    if (options->positional.size() != 1)
        return usage(streams, "name one request");
    const std::string verb = options->positional.front();
    json request;
    if (verb == "save") {
        auto built = saveRequest(*options);
        if (!built)
            return usage(streams, built.error().detail);
        request = std::move(*built);
    } else if (verb == "load" || verb == "status" || verb == "activate") {
        // Any value option other than --socket makes values larger than this count: "status
        // --enabled true" has one value and no --socket, so it is refused.
        if (options->values.size() > options->values.count("--socket"))
            return usage(streams, verb + " takes no options besides --socket");
        request = {{"request", verb}};
    } else {
        return usage(streams, "unknown request " + verb);
    }

    auto answer = exchange(options->valueOr("--socket", kDefaultSocketPath), request.dump());
    if (!answer) {
        streams.err << "halvo-filter ctl: " << answer.error().detail << '\n';
        return 3;
    }
    streams.out << *answer << '\n';
    const json parsed = json::parse(*answer, nullptr, false);
    // The answer is printed whatever it says; a non-object answer or one without ok gives status
    // 1.
    return parsed.is_object() && parsed.value("ok", false) ? 0 : 1;
}

} // namespace halvo::filtersvc
