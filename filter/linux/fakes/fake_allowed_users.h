#pragma once
// AllowedUsers from a set.

#include "filter/linux/allowed_users.h"

#include <set>

namespace halvo::filtersvc {

class FakeAllowedUsers final : public AllowedUsers {
public:
    std::set<uid_t> uids;

    // AllowedUsers
    bool isAllowed(uid_t uid) override { return uids.count(uid) > 0; }
};

} // namespace halvo::filtersvc
