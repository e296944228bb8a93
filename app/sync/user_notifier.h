#pragma once
// Shows the user a notification at once, fire and forget: a refusal (no permission, no
// notification service) is not reported and not logged. Main thread.

#include <QString>

namespace halvo::sync {

class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    virtual void notify(const QString &title, const QString &body) = 0;
};

} // namespace halvo::sync
