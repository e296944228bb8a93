#pragma once
// Asks the platform to activate the filter service for this user. Main thread; the task
// finishes on the main thread with the platform's one answer.

#include <QCoroTask>
#include <QString>

namespace halvo::filtercontrol {

// The error domain whose codes the activation logic knows; the platform adapter maps its
// failures onto it where the meaning matches.
inline const QString kSystemExtensionErrorDomain = QStringLiteral("OSSystemExtensionErrorDomain");

enum SystemExtensionErrorCode : qint64 {
    kUnsupportedParentBundleLocation = 3,
    kForbiddenBySystemPolicy = 10,
    kRequestCanceled = 11,
    kRequestSuperseded = 12,
    kAuthorizationRequired = 13,
};

struct ActivationError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
};

struct ActivationAnswer {
    enum class Kind { Completed, WillCompleteAfterReboot, NeedsApproval, Failed };
    Kind kind = Kind::Failed;
    ActivationError error; // when Failed

    static ActivationAnswer failed(ActivationError error)
    {
        return {Kind::Failed, std::move(error)};
    }
};

class ExtensionActivator {
public:
    virtual ~ExtensionActivator() = default;
    virtual QCoro::Task<ActivationAnswer> requestActivation() = 0;
};

} // namespace halvo::filtercontrol
