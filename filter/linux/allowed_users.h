#pragma once
// The local users root has allowed to control the filter (`halvo-filter allow-user USER`), kept
// as "uid name" lines in allowed-users in the state directory. The uid is what counts: it is
// what SO_PEERCRED reports. Read on every check, so a grant takes effect without a restart.

#include "common/result.h"
#include "filter/linux/state_directory.h"

#include <sys/types.h>

#include <set>
#include <string>

namespace halvo::filtersvc {

class AllowedUsers {
public:
    virtual ~AllowedUsers() = default;
    virtual bool isAllowed(uid_t uid) = 0;
};

class FileAllowedUsers final : public AllowedUsers {
public:
    explicit FileAllowedUsers(std::string stateDirectory);

    // AllowedUsers
    bool isAllowed(uid_t uid) override;

    [[nodiscard]] Result<std::set<uid_t>> read() const;
    [[nodiscard]] Result<void> allow(uid_t uid, const std::string &name);
    [[nodiscard]] Result<void> revoke(uid_t uid);

private:
    [[nodiscard]] Result<std::string> readText() const;
    [[nodiscard]] Result<void> writeText(const std::string &text);
    static constexpr const char *kFileName = "allowed-users";
    StateDirectory _directory;
};

} // namespace halvo::filtersvc
