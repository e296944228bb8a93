#pragma once
// The updater of a build that names no update feed: it finds nothing, and a check the user
// started says so instead of staying silent. Main thread.

#include "app/update/updater.h"

#include <functional>

namespace halvo::shell {

class UnconfiguredUpdater final : public update::Updater {
    Q_OBJECT
public:
    // Shows a short message to the user (title, text); the check the user started ends there.
    using Notice = std::function<void(const QString &title, const QString &text)>;

    explicit UnconfiguredUpdater(Notice notice, QObject *parent = nullptr);

    static const QString &noticeTitle();
    static const QString &noticeText();

    // Updater
    QString availableVersion() const override { return {}; }
    void checkNow() override;
    void checkInBackground() override;

private:
    Notice _notice;
};

} // namespace halvo::shell
