/*
 * Implements the sni subcommand. It reads at most kPeekOutboundBytes from the named file, or from
 * stdin when there is no argument or the argument is "-", then prints the server name that
 * serverNameFromClientHello finds in those bytes. A read failure exits 2; a missing name exits 1
 * and reports the byte count on stderr.
 */
#include "filter/cli/sni_command.h"

#include "filter/server_name_parser.h"
#include "filter/verdicts.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

namespace halvo::filter::cli {
namespace {

constexpr std::string_view kUsage =
    "usage: halvo-filter sni [FILE]\n"
    "Prints the TLS server name in the first 4096 raw bytes of FILE (or stdin), as the filter\n"
    "reads it from a flow's first outbound bytes. Exit status 1 when there is none.\n";

// The filter sees no more than the first kPeekOutboundBytes of a flow; neither does this.
std::vector<std::uint8_t> readPeek(std::istream &in)
{
    std::vector<std::uint8_t> bytes(kPeekOutboundBytes);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Shrinks the buffer to the bytes actually read, so a short file gives a short buffer rather
    // than trailing zeros.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace

int runSniCommand(const std::vector<std::string> &args, CommandStreams streams)
{
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        streams.out << kUsage;
        return 0;
    }
    // More than one argument, or one starting with "-" other than "-" itself, is rejected; the
    // message names the last argument.
    if (args.size() > 1 || (args.size() == 1 && args[0].starts_with("-") && args[0] != "-")) {
        streams.err << "halvo-filter sni: unexpected argument '" << args.back() << "'\n" << kUsage;
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    if (args.empty() || args[0] == "-") {
        bytes = readPeek(streams.in);
        // Only bad() counts as an error: hitting the end before the limit sets eof and fail, which
        // is normal for short input.
        if (streams.in.bad()) {
            streams.err << "halvo-filter sni: cannot read stdin: " << std::strerror(errno) << '\n';
            return 2;
        }
    } else {
        std::ifstream file(args[0], std::ios::binary);
        if (!file) {
            streams.err << "halvo-filter sni: cannot read " << args[0] << ": " << std::strerror(errno) << '\n';
            return 2;
        }
        bytes = readPeek(file);
        if (file.bad()) {
            streams.err << "halvo-filter sni: cannot read " << args[0] << ": " << std::strerror(errno) << '\n';
            return 2;
        }
    }
    const auto name = serverNameFromClientHello(bytes);
    if (!name) {
        streams.err << "halvo-filter sni: no server name in " << bytes.size() << " bytes\n";
        return 1;
    }
    streams.out << *name << '\n';
    return 0;
}

} // namespace halvo::filter::cli
