// The rule sets loaded into a real kernel: each test runs in a network namespace of its own
// (unshare), so nothing outside it changes. Root only.

#include "filter/linux/rule_installer.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace halvo::filtersvc {
namespace {

// Joins the IPv4 and IPv6 iptables dumps and the nft ruleset into one text, to be searched for
// chain and table names.
std::string listing(ProcessCommandRunner &runner)
{
    std::string all;
    for (const char *tool : {"iptables-save", "ip6tables-save"})
        all += runner.run({tool}, {}).value().standardOutput;
    all += runner.run({"nft", "list", "ruleset"}, {}).value().standardOutput;
    return all;
}

class RuleInstallerNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each SetUp moves the process into a new, empty network namespace, so rules from an
        // earlier test are out of view. Without the privilege the test is skipped.
        if (::unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "needs root for a network namespace";
    }
    ProcessCommandRunner runner;
};

TEST_F(RuleInstallerNetns, xtRulesInstallOnceAndRemoveCompletely)
{
    NetfilterRuleInstaller installer(runner, RuleForm::Xt, {.queueNum = 31});
    ASSERT_TRUE(installer.install()) << installer.install().error().detail;
    ASSERT_TRUE(installer.install()) << "installing again replaces, it does not stack";
    const std::string rules = listing(runner);
    // Counts each occurrence of the jump from OUTPUT into the filter chain.
    std::size_t jumps = 0;
    for (std::size_t at = rules.find("-A OUTPUT -j HALVO_FILTER"); at != std::string::npos;
         at = rules.find("-A OUTPUT -j HALVO_FILTER", at + 1))
        ++jumps;
    EXPECT_EQ(jumps, 4u) << "mangle and filter, IPv4 and IPv6:\n" << rules;
    EXPECT_NE(rules.find("--queue-num 31 --queue-bypass"), std::string::npos);
    ASSERT_TRUE(installer.remove());
    EXPECT_EQ(listing(runner).find("HALVO_FILTER"), std::string::npos);
}

TEST_F(RuleInstallerNetns, nativeRulesAreValidForTheKernelApartFromTheQueue)
{
    // This kernel lacks the nft queue expression: everything else of the table must load.
    std::string script = nftScript({.queueNum = 31});
    // Every queue statement is swapped for accept so that nft -c, which only checks the script
    // without applying it, can validate the rest.
    for (std::size_t at; (at = script.find("queue num 31 bypass")) != std::string::npos;)
        script.replace(at, std::string("queue num 31 bypass").size(), "accept");
    const auto checked = runner.run({"nft", "-c", "-f", "-"}, script).value();
    EXPECT_EQ(checked.exitCode, 0) << checked.standardError;
    // Installing for real is tried only where detectForm finds the native form usable.
    if (NetfilterRuleInstaller::detectForm(runner, {.queueNum = 31}) == RuleForm::Native) {
        NetfilterRuleInstaller installer(runner, RuleForm::Native, {.queueNum = 31});
        ASSERT_TRUE(installer.install());
        ASSERT_TRUE(installer.remove());
    }
    // The check-only run loaded nothing and any real install was removed, so no halvo_filter table
    // is left.
    EXPECT_EQ(listing(runner).find("halvo_filter"), std::string::npos);
}

} // namespace
} // namespace halvo::filtersvc
