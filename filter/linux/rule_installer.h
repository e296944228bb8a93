#pragma once
// Installs and removes the service's netfilter rules in the current network namespace.
// Owned by the filter host; called from one thread at a time. Errors carry the tool's message.

#include "common/result.h"
#include "filter/linux/command_runner.h"
#include "filter/linux/rule_set.h"

namespace halvo::filtersvc {

class RuleInstaller {
public:
    virtual ~RuleInstaller() = default;
    [[nodiscard]] virtual Result<void> install() = 0;
    // Removes the rules of both forms, also those a crashed run left behind; absent rules are fine.
    [[nodiscard]] virtual Result<void> remove() = 0;
    virtual RuleForm form() const = 0;
};

class NetfilterRuleInstaller final : public RuleInstaller {
public:
    NetfilterRuleInstaller(CommandRunner &runner, RuleForm form, RuleOptions options);

    // The native form where the kernel has the nftables queue expression, else the xt form.
    static RuleForm detectForm(CommandRunner &runner, const RuleOptions &options);

    // RuleInstaller
    Result<void> install() override;
    Result<void> remove() override;
    RuleForm form() const override { return _form; }

private:
    Result<void> removeXt(IpFamily family);
    Result<void> removeNative();
    Result<CommandOutput> runChecked(const std::vector<std::string> &argv, const std::string &input = {});

    CommandRunner &_runner;
    RuleForm _form;
    RuleOptions _options;
};

} // namespace halvo::filtersvc
