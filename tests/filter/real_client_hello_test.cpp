// ClientHellos captured from real clients at test time (capture_client_hellos.py, run as this
// test's fixture): the directory comes in HALVO_CLIENT_HELLO_DIR.

#include "filter/outbound_data_decision.h"
#include "filter/recording_filter_log.h"
#include "filter/server_name_parser.h"
#include "client_hello_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace halvo::filter {
namespace {

// One capture: a label naming the client, the server name it sent, and the raw bytes read from its
// file.
struct CapturedHello {
    std::string label;
    std::string serverName;
    std::vector<std::uint8_t> bytes;
};

// Reads manifest.tsv from the directory named by HALVO_CLIENT_HELLO_DIR. Each line holds label,
// server name and file path separated by tabs, with the path running to the end of the line. With
// the variable unset, or no manifest to read, the list is empty and SetUp fails the test.
std::vector<CapturedHello> capturedHellos()
{
    const char *dir = std::getenv("HALVO_CLIENT_HELLO_DIR");
    if (dir == nullptr)
        return {};
    std::vector<CapturedHello> hellos;
    std::ifstream manifest(std::string(dir) + "/manifest.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        CapturedHello hello;
        std::string path;
        std::getline(fields, hello.label, '\t');
        std::getline(fields, hello.serverName, '\t');
        std::getline(fields, path);
        std::ifstream file(path, std::ios::binary);
        // Reads the whole file, opened in binary mode, into the bytes.
        hello.bytes.assign(std::istreambuf_iterator<char>(file), {});
        hellos.push_back(std::move(hello));
    }
    return hellos;
}

class RealClientHelloTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hellos = capturedHellos();
        // A fatal assertion in SetUp stops the test before its body runs, so a missing capture set
        // fails instead of passing with no cases checked.
        ASSERT_GE(hellos.size(), 6u) << "no captured hellos; run through ctest";
    }
    std::vector<CapturedHello> hellos;
};

TEST_F(RealClientHelloTest, everyClientsNameIsFoundOnlyOnceComplete)
{
    for (const CapturedHello &hello : hellos) {
        SCOPED_TRACE(hello.label);
        ASSERT_EQ(serverNameFromClientHello(hello.bytes), hello.serverName);
        const std::size_t nameEnd = testing::serverNameEnd(hello.bytes, hello.serverName);
        // Every length short of the name's last byte must give no name, so the parser never
        // returns a truncated name.
        for (std::size_t length = 0; length < nameEnd; ++length)
            ASSERT_EQ(serverNameFromClientHello(std::span(hello.bytes).first(length)), std::nullopt) << length;
    }
}

TEST_F(RealClientHelloTest, largeHelloIsJudgedByNamePastFirstSegment)
{
    const auto large = std::find_if(hellos.begin(), hellos.end(),
                                    [](const CapturedHello &h) { return h.label == "openssl-large"; });
    ASSERT_NE(large, hellos.end());
    EXPECT_GT(large->bytes.size(), 1500u);
    // The name's start is its end minus its length; lying past byte 1448, it falls outside the
    // 1448-byte prefix checked below.
    const std::size_t nameStart =
        testing::serverNameEnd(large->bytes, large->serverName) - large->serverName.size();
    EXPECT_GT(nameStart, 1448u);

    const FilterState state({"blocked.example.com"}, {});
    RecordingFilterLog log;
    EXPECT_EQ(handleOutboundData(large->bytes, state, log), DataVerdict::Drop);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"SNI=big.blocked.example.com",
                                                     "BLOCKED sni=big.blocked.example.com"}));

    // Only the first segment, as a filter that does not gather segments would see it.
    log.clear();
    // Cut to 1448 bytes, the name is out of reach, so the flow is allowed and the log counts 1448
    // bytes.
    EXPECT_EQ(handleOutboundData(std::span(large->bytes).first(1448), state, log), DataVerdict::Allow);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"peek: no SNI in 1448 bytes"});
}

TEST_F(RealClientHelloTest, mixedCaseNameFromClientIsBlocked)
{
    const FilterState state({"example.com"}, {});
    RecordingFilterLog log;
    // The list entry example.com catches this capture's mixed-case name. The loop stops at the
    // first openssl-tls12 capture and fails only if there is none.
    for (const CapturedHello &hello : hellos) {
        if (hello.label == "openssl-tls12") {
            EXPECT_EQ(handleOutboundData(hello.bytes, state, log), DataVerdict::Drop);
            EXPECT_EQ(log.lines().back(), "BLOCKED sni=Blocked.Example.COM");
            return;
        }
    }
    FAIL() << "no openssl-tls12 capture";
}

} // namespace
} // namespace halvo::filter
