/*
 * Implements the check subcommand: it parses the options, reads and parses the configuration file,
 * warns about lists the filter will read as empty, then starts a FilterDataProvider over a
 * RecordingFilterLog. Each non-blank stdin line is parsed as a flow description and answered with
 * one compact JSON line holding the verdict, an optional data verdict and the log lines that flow
 * produced. The log is cleared before each flow, so the lines written by start go to stderr and
 * never reach an answer.
 */
#include "filter/cli/check_command.h"

#include "filter/cli/flow_description.h"
#include "filter/filter_data_provider.h"
#include "filter/recording_filter_log.h"
#include "filter/system_address_resolver.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace halvo::filter::cli {
namespace {

using nlohmann::json;

constexpr int kBadInput = 2;

constexpr std::string_view kUsage =
    "usage: halvo-filter check --config FILE [--resolve]\n"
    "Judges flows against the vendor configuration FILE ({\"domains\": […], \"ips\": […]}).\n"
    "Reads one JSON flow description per line on stdin, answers each with one JSON line.\n"
    "  --resolve   look up the addresses of the listed domains, as the service does at start\n";

struct CheckOptions {
    std::string configPath;
    bool resolveDomains = false;
};

// Both "--config FILE" and "--config=FILE" are accepted, and a later one replaces an earlier one.
// "--config=" with nothing after it leaves the path empty and fails the required check below.
Result<CheckOptions> parseOptions(const std::vector<std::string> &args)
{
    CheckOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--resolve") {
            options.resolveDomains = true;
        } else if (arg == "--config") {
            if (i + 1 == args.size())
                return fail(ErrorCode::InvalidInput, "--config needs a FILE");
            options.configPath = args[++i];
        } else if (arg.starts_with("--config=")) {
            options.configPath = arg.substr(9);
        } else {
            return fail(ErrorCode::InvalidInput, "unexpected argument '" + arg + "'");
        }
    }
    if (options.configPath.empty())
        return fail(ErrorCode::InvalidInput, "--config FILE is required");
    return options;
}

Result<json> readConfiguration(const std::string &path)
{
    // A directory opens as a stream that reads nothing, which would be reported as "not JSON".
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return fail(ErrorCode::Io, "cannot read " + path + ": " + std::strerror(EISDIR));
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail(ErrorCode::Io, "cannot read " + path + ": " + std::strerror(errno));
    std::stringstream text;
    text << file.rdbuf();
    // Only a hard read error counts here, so an empty file reaches the parser and is reported as
    // not JSON.
    if (file.bad())
        return fail(ErrorCode::Io, "cannot read " + path + ": " + std::strerror(errno));
    try {
        return json::parse(text.str());
    } catch (const json::parse_error &e) {
        return fail(ErrorCode::InvalidInput, path + " is not JSON: " + e.what());
    }
}

// The filter reads a wrongly shaped configuration as empty lists; say so, since that is
// exactly what a user asking why nothing is blocked needs to see.
void warnAboutShape(const json &configuration, const std::string &path, std::ostream &err)
{
    if (!configuration.is_object()) {
        err << "halvo-filter check: warning: " << path
            << " holds no JSON object; the filter starts with empty lists\n";
        return;
    }
    for (const char *key : {"domains", "ips"}) {
        const auto it = configuration.find(key);
        if (it == configuration.end())
            continue;
        // A present key that is not an array, or an array holding any non-string, draws one
        // warning. An absent key is silent, and an empty array passes.
        const bool strings = it->is_array()
            && std::all_of(it->begin(), it->end(), [](const json &v) { return v.is_string(); });
        if (!strings)
            err << "halvo-filter check: warning: \"" << key << "\" in " << path
                << " is not an array of strings; the filter reads it as empty\n";
    }
}

nlohmann::ordered_json answer(FilterDataProvider &provider, RecordingFilterLog &log,
                              const FlowDescription &description)
{
    // Clearing first keeps only this flow's lines in the answer.
    log.clear();
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    const FlowVerdict verdict = provider.handleNewFlow(description.flow);
    result["verdict"] = toString(verdict);
    // Outbound bytes are judged only when the flow verdict asks to peek; otherwise the line's
    // "outbound" is ignored and no dataVerdict key is written.
    if (verdict == FlowVerdict::PeekOutbound && description.outbound)
        result["dataVerdict"] = toString(provider.handleOutboundData(*description.outbound));
    result["log"] = log.lines();
    return result;
}

} // namespace

int runCheckCommand(const std::vector<std::string> &args, CommandStreams streams)
{
    // Help is recognised only as the sole argument; alongside other arguments it is rejected as
    // unexpected.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        streams.out << kUsage;
        return 0;
    }
    const auto options = parseOptions(args);
    if (!options) {
        streams.err << "halvo-filter check: " << options.error().detail << '\n' << kUsage;
        return kBadInput;
    }
    const auto configuration = readConfiguration(options->configPath);
    if (!configuration) {
        streams.err << "halvo-filter check: " << configuration.error().detail << '\n';
        return kBadInput;
    }
    warnAboutShape(*configuration, options->configPath, streams.err);

    RecordingFilterLog log;
    SystemAddressResolver systemResolver;
    NoAddressResolver noResolver;
    // The casts give both branches of the conditional one type. Both resolvers are locals that
    // outlive the provider, which holds a reference to one of them.
    FilterDataProvider provider(log, options->resolveDomains
                                         ? static_cast<AddressResolver &>(systemResolver)
                                         : static_cast<AddressResolver &>(noResolver));
    provider.start(*configuration);
    // Lines written by start, such as the start line and skipped invalid entries, go to stderr so
    // that stdout holds only answers.
    for (const std::string &line : log.lines())
        streams.err << line << '\n';

    int status = 0;
    std::string line;
    // Blank lines are skipped but still counted, so reported line numbers match the input.
    for (std::size_t number = 1; std::getline(streams.in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const auto description = parseFlowDescription(line);
        if (!description) {
            streams.err << "halvo-filter check: line " << number << ": "
                        << description.error().detail << '\n';
            // A bad line sets the exit status to 2, but the remaining lines are still answered.
            status = kBadInput;
            continue;
        }
        // Indent -1 keeps each answer on one line, and invalid UTF-8 in hosts or log lines is
        // replaced instead of making dump throw.
        streams.out << answer(provider, log, *description).dump(-1, ' ', false, json::error_handler_t::replace)
                    << '\n';
    }
    streams.out.flush();
    return status;
}

} // namespace halvo::filter::cli
