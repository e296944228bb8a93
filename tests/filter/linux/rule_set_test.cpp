/*
 * Tests the rule sets and the installer that loads them. The xt restore script and the nft script
 * are read line by line to check rule order, the mark bits each queueing rule restores, sets and
 * saves, and how dropped flows are rejected. A FakeCommandRunner answers in place of the tools to
 * check form detection, removal of absent chains, error reporting and cleanup.
 * ProcessCommandRunner is run against real commands to check timeouts and missing tools.
 */
#include "filter/linux/rule_installer.h"
#include "filter/linux/rule_set.h"

#include "filter/linux/fakes/fake_command_runner.h"

#include <gtest/gtest.h>

#include <sstream>

namespace halvo::filtersvc {
namespace {

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Returns the first line containing the needle. On a miss it records a failure and returns
// lines.size(), so the test goes on.
std::size_t indexOf(const std::vector<std::string> &lines, const std::string &needle)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(needle) != std::string::npos)
            return i;
    }
    ADD_FAILURE() << "no line with " << needle;
    return lines.size();
}

TEST(XtRules, queueNewAndPeekedFlowsWithTheirOwnMarkBitsAndRejectDroppedFlows)
{
    for (IpFamily family : {IpFamily::V4, IpFamily::V6}) {
        SCOPED_TRACE(family == IpFamily::V4 ? "v4" : "v6");
        const auto lines = linesOf(xtRestoreScript(family, {.queueNum = 77}));
        const std::size_t mangle = indexOf(lines, "*mangle");
        const std::size_t filter = indexOf(lines, "*filter");
        // The mangle table must come first in the restore script.
        ASSERT_LT(mangle, filter);
        // Loopback first: the reset of a reject comes back through lo.
        EXPECT_LT(indexOf(lines, "-A HALVO_FILTER -o lo -j RETURN"), indexOf(lines, "--ctstate NEW"));
        // The packet's decision bits come from the conntrack mark, whatever it brought along: each
        // queueing rule of the main chain, and the jump to the payload chain, follows a restore.
        std::size_t queued = 0;
        // Only the mangle section, from *mangle up to *filter, is scanned.
        for (std::size_t i = mangle; i < filter; ++i) {
            if (!lines[i].starts_with("-A HALVO_FILTER ") || (lines[i].find("NFQUEUE") == std::string::npos
                                                               && lines[i].find("-j HALVO_FILTER_DATA") == std::string::npos))
                continue;
            ++queued;
            // The match is the rule up to its target. For the NEW TCP rule, the line before must
            // be that same match followed by the CONNMARK restore of bits 0x1080.
            const std::string match = lines[i].substr(0, lines[i].find(" -j "));
            EXPECT_EQ(lines[i - 1], match + " -j CONNMARK --restore-mark --nfmask 0x1080 --ctmask 0x1080");
        }
        EXPECT_EQ(queued, 4u) << "new and peeked flows, TCP and UDP";
        // Mark 0x0/0x1080 selects packets with both bits clear, here new TCP flows, which go to
        // the queue.
        EXPECT_EQ(lines[indexOf(lines, "-p tcp -m connmark --mark 0x0/0x1080 -m conntrack --ctstate NEW -j NFQUEUE")],
                  "-A HALVO_FILTER -p tcp -m connmark --mark 0x0/0x1080 -m conntrack --ctstate NEW -j NFQUEUE "
                  "--queue-num 77 --queue-bypass");
        // Mark 0x1000/0x1080 selects flows with 0x1000 set and 0x80 clear; their TCP packets go to
        // the payload chain rather than straight to the queue.
        EXPECT_EQ(lines[indexOf(lines, "-p tcp -m connmark --mark 0x1000/0x1080 -j HALVO_FILTER_DATA")],
                  "-A HALVO_FILTER -p tcp -m connmark --mark 0x1000/0x1080 -j HALVO_FILTER_DATA");
        // Peeked segments go to the queue when they carry payload, a single byte included.
        std::vector<std::string> data;
        for (const std::string &line : lines) {
            if (line.starts_with("-A HALVO_FILTER_DATA "))
                data.push_back(line);
        }
        const bool v4 = family == IpFamily::V4;
        ASSERT_EQ(data.size(), v4 ? 2u : 3u) << "4 bytes or more, 1 to 3 bytes (by length modulo 4), IPv6 extensions";
        for (const std::string &line : data)
            EXPECT_TRUE(line.ends_with("-j NFQUEUE --queue-num 77 --queue-bypass")) << line;
        // The u32 expressions are compared verbatim. The first data rule is the one for 4 bytes or
        // more, the second the one for 1 to 3 bytes.
        EXPECT_NE(data[0].find(v4 ? "\"0>>22&0x3C@12>>26&0x3C@0&0=0\"" : "\"52>>26&0x3C@40&0=0\""), std::string::npos);
        EXPECT_NE(data[1].find(v4 ? "\"0&0x3=1:3\"" : "\"4>>16&0x3=1:3\""), std::string::npos);
        std::size_t saves = 0;
        // In the filter section every save-mark line must use the same masks as the restores and
        // apply only in the NEW-unmarked state or the 0x1000 state.
        for (std::size_t i = filter; i < lines.size(); ++i) {
            if (lines[i].find("--save-mark") == std::string::npos)
                continue;
            ++saves;
            EXPECT_NE(lines[i].find("--save-mark --nfmask 0x1080 --ctmask 0x1080"), std::string::npos);
            EXPECT_TRUE(lines[i].find("--mark 0x0/0x1080 -m conntrack --ctstate NEW") != std::string::npos
                        || lines[i].find("--mark 0x1000/0x1080") != std::string::npos)
                << "saved only in states whose packets were all queued: " << lines[i];
        }
        EXPECT_EQ(saves, 4u);
        // The TCP reset applies only to packets in the original direction, and the ICMP rule comes
        // after it, so TCP meets the reset first.
        const std::size_t reset = indexOf(lines, "--reject-with tcp-reset");
        EXPECT_NE(lines[reset].find("--ctdir ORIGINAL"), std::string::npos);
        const std::string unreachable = family == IpFamily::V4 ? "icmp-port-unreachable" : "icmp6-port-unreachable";
        EXPECT_GT(indexOf(lines, unreachable), reset);
    }
}

TEST(NativeRules, replaceTheTableAtomicallyWithTheSameLayout)
{
    const auto lines = linesOf(nftScript({.queueNum = 9}));
    ASSERT_GE(lines.size(), 3u);
    // Declaring the table before deleting it means the delete cannot fail on a missing table, and
    // the rest of the script recreates the table in the same nft run.
    EXPECT_EQ(lines[0], "table inet halvo_filter");
    EXPECT_EQ(lines[1], "delete table inet halvo_filter");
    EXPECT_LT(indexOf(lines, "oifname \"lo\" return"), indexOf(lines, "ct state new"));
    // 0xffffef7f is every bit except 0x1080, so new flows clear both decision bits and set none
    // before queueing.
    EXPECT_NE(lines[indexOf(lines, "ct state new")].find("meta mark set meta mark & 0xffffef7f | 0x0 queue num 9 bypass"),
              std::string::npos);
    // Payload-carrying packets clear the same bits and set 0x1000 before queueing.
    EXPECT_NE(lines[indexOf(lines, "@ih,0,8")].find("meta mark set meta mark & 0xffffef7f | 0x1000 queue num 9"),
              std::string::npos);
    // The conntrack mark receives 0x1080 only when the packet's mark has both bits set and the
    // flow's mark has neither, in a new flow.
    const std::size_t save = indexOf(lines, "meta mark & 0x1080 == 0x1080 ct mark set ct mark & 0xffffef7f | 0x1080");
    EXPECT_NE(lines[save].find("ct mark & 0x1080 == 0x0 ct state new"), std::string::npos);
    EXPECT_LT(save, indexOf(lines, "reject with tcp reset"));
    EXPECT_NE(lines[indexOf(lines, "reject with icmpx")].find("ct direction original"), std::string::npos);
}

TEST(RuleInstaller, choosesTheNativeFormOnlyWhenTheKernelHasTheQueueExpression)
{
    FakeCommandRunner runner;
    runner.answer = [](const auto &) { return CommandOutput{1, "", "Error: Could not process rule"}; };
    // A failing nft check, as from a kernel without the queue expression, selects the xt form.
    EXPECT_EQ(NetfilterRuleInstaller::detectForm(runner, {}), RuleForm::Xt);
    runner.answer = [](const auto &) { return CommandOutput{}; };
    EXPECT_EQ(NetfilterRuleInstaller::detectForm(runner, {}), RuleForm::Native);
    // Detection only checks a script with -c, reading the script from standard input.
    EXPECT_EQ(runner.calls.back().argv, (std::vector<std::string>{"nft", "-c", "-f", "-"}));
}

TEST(RuleInstaller, removalLeavesAbsentChainsAloneAndInstallReportsTheToolsError)
{
    FakeCommandRunner runner;
    // No chain exists (-S fails); restore of the IPv6 rules fails.
    runner.answer = [](const std::vector<std::string> &argv) {
        // Every -S listing fails as it would for a missing chain; among the other commands only
        // ip6tables-restore fails.
        if (std::find(argv.begin(), argv.end(), "-S") != argv.end())
            return CommandOutput{1, "", "No chain/target/match by that name."};
        if (argv[0] == "ip6tables-restore")
            return CommandOutput{2, "", "ip6tables-restore: line 9 failed\n"};
        return CommandOutput{};
    };
    NetfilterRuleInstaller installer(runner, RuleForm::Xt, {.queueNum = 5});
    EXPECT_TRUE(installer.remove());
    for (const auto &call : runner.calls)
        EXPECT_TRUE(call.argv[0] != "iptables" || call.argv[4] == "-S") << "nothing to flush or delete";

    const auto installed = installer.install();
    ASSERT_FALSE(installed);
    // The error names the command with its arguments, its exit code and its standard error.
    EXPECT_NE(installed.error().detail.find("ip6tables-restore -w --noflush exited with 2: ip6tables-restore: line 9 failed"),
              std::string::npos);
    EXPECT_EQ(runner.calls.back().argv[0], "nft") << "a failed install removes what it added";
}

TEST(RuleInstaller, theNativeFormNeedsNoIptablesTools)
{
    FakeCommandRunner runner;
    runner.answer = [](const std::vector<std::string> &argv) -> Result<CommandOutput> {
        // Every tool whose name starts with "ip" is missing, yet native removal and install
        // succeed.
        if (argv[0].starts_with("ip"))
            return fail(ErrorCode::NotFound, argv[0] + ": No such file or directory");
        return CommandOutput{};
    };
    NetfilterRuleInstaller installer(runner, RuleForm::Native, {.queueNum = 5});
    EXPECT_TRUE(installer.remove());
    EXPECT_TRUE(installer.install());
    EXPECT_EQ(runner.calls.back().argv, (std::vector<std::string>{"nft", "-f", "-"}));

    runner.answer = [](const std::vector<std::string> &argv) -> Result<CommandOutput> {
        if (argv[0] == "iptables")
            return fail(ErrorCode::Timeout, "iptables did not finish within 30000 ms and was killed");
        return CommandOutput{};
    };
    const auto removed = installer.remove();
    // A timeout, unlike NotFound, makes removal fail.
    ASSERT_FALSE(removed) << "a tool that is there but fails is not taken for a missing one";
    EXPECT_NE(removed.error().detail.find("did not finish"), std::string::npos);
}

TEST(ProcessCommandRunner, killsAToolThatRunsPastItsTimeout)
{
    // The timeout is 300 ms; the 20 s bound only catches a run that waited for sleep 30 to finish.
    ProcessCommandRunner runner(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    const auto hung = runner.run({"sleep", "30"}, {});
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().code, ErrorCode::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // A tool that never reads a large input is ended the same way.
    const auto stuck = runner.run({"sleep", "30"}, std::string(1 << 20, 'x'));
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().code, ErrorCode::Timeout);

    const auto missing = runner.run({"halvo-no-such-tool"}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    const auto echoed = runner.run({"cat"}, "through\n");
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->standardOutput, "through\n");
}

} // namespace
} // namespace halvo::filtersvc
