#pragma once
// Makes sure the application runs from where it is installed: offers to copy itself there,
// relaunches the copy and quits. Main thread; runs first thing at launch.

#include "app/shell/relocation_platform.h"

namespace halvo::shell {

class Relocation {
public:
    enum class Outcome { Continue, Terminating };

    explicit Relocation(RelocationPlatform &platform) : _platform(platform) {}

    // Terminating: the platform's terminate() was or will be called; launch should not go on
    // to start services.
    Outcome ensureInApplications();
    Outcome moveToApplications();
    void stripQuarantine(const QString &path);

private:
    Outcome failMove();

    RelocationPlatform &_platform;
};

} // namespace halvo::shell
