#pragma once
// Updater for screens and their tests: the version found is whatever the test sets; checks are
// only counted.

#include "app/update/updater.h"

namespace halvo::update {

class FakeUpdater final : public Updater {
    Q_OBJECT
public:
    using Updater::Updater;

    int userChecks = 0;
    int backgroundChecks = 0;

    void setAvailableVersion(const QString &version)
    {
        if (version == _availableVersion)
            return;
        _availableVersion = version;
        Q_EMIT availableVersionChanged();
    }

    // Updater
    QString availableVersion() const override { return _availableVersion; }
    void checkNow() override { ++userChecks; }
    void checkInBackground() override { ++backgroundChecks; }

private:
    QString _availableVersion;
};

} // namespace halvo::update
