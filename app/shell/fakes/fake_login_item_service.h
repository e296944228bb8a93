/*
 * Keeps the login-item state in memory for tests. status() reports `current`. registerItem and
 * unregisterItem each count the call, then either return the scripted error and leave `current`
 * alone, or set it to Enabled or NotRegistered.
 */
#pragma once
// Login-item service in memory: a status, optional failures, and a count of calls.

#include "app/shell/login_item_service.h"

#include <optional>

namespace halvo::shell {

class FakeLoginItemService final : public LoginItemService {
public:
    LoginItemStatus current = LoginItemStatus::NotRegistered;
    std::optional<Error> registerError;
    std::optional<Error> unregisterError;
    int registrations = 0;
    int unregistrations = 0;

    LoginItemStatus status() const override { return current; }
    Result<void> registerItem() override
    {
        ++registrations;
        // The count rises before the failure check, so failed calls are counted too.
        if (registerError)
            return Unexpected<Error>{*registerError};
        current = LoginItemStatus::Enabled;
        return {};
    }
    Result<void> unregisterItem() override
    {
        ++unregistrations;
        if (unregisterError)
            return Unexpected<Error>{*unregisterError};
        current = LoginItemStatus::NotRegistered;
        return {};
    }
};

} // namespace halvo::shell
