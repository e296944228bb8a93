#pragma once
// The desktop's "start at login" registration of this application. Main thread. Errors carry
// a readable description in `detail`.

#include "common/result.h"

namespace halvo::shell {

enum class LoginItemStatus { NotRegistered, Enabled, RequiresApproval, NotFound };

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    virtual Result<void> registerItem() = 0;
    virtual Result<void> unregisterItem() = 0;
};

} // namespace halvo::shell
