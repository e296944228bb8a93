/*
 * Stands in for the relocation platform in tests. File operations act on the `existing` set, and
 * alerts are recorded and answered with `alertChoice`. Every side effect is appended to `journal`
 * in call order so a test can compare the exact sequence. openApplication stores its completion
 * instead of running it, so the test decides when the relaunch finishes.
 */
#pragma once
// Relocation platform in memory: a set of existing paths, scripted alert answers and failures,
// and a journal of what was done.

#include "app/shell/relocation_platform.h"

#include <QSet>

#include <optional>

namespace halvo::shell {

class FakeRelocationPlatform final : public RelocationPlatform {
public:
    RelocationPaths fixedPaths{"/Applications/", "/Applications/Halvo.app", "/usr/bin/xattr",
                               {"-dr", "com.apple.quarantine"}};
    bool developmentRun = false;
    QString bundle = "/Users/me/Downloads/Halvo.app";
    QSet<QString> existing;
    bool removeFails = false;
    bool copyFails = false;
    bool toolStarts = true;
    int alertChoice = 0;

    QList<Alert> alerts;
    // Entries are written before failures are checked, so failed removals and copies still appear
    // in the journal.
    QStringList journal; // "remove X", "copy X Y", "run P args…", "open X", "terminate"
    std::function<void()> pendingCompletion;

    RelocationPaths paths() const override { return fixedPaths; }
    bool isDevelopmentRun() const override { return developmentRun; }
    QString bundlePath() const override { return bundle; }
    bool fileExists(const QString &path) const override { return existing.contains(path); }
    Result<void> removeItem(const QString &path) override
    {
        journal << "remove " + path;
        // On failure `existing` is left unchanged, so the path still reports as present.
        if (removeFails)
            return fail(ErrorCode::PermissionDenied, "owned by another user");
        existing.remove(path);
        return {};
    }
    Result<void> copyItem(const QString &from, const QString &to) override
    {
        journal << "copy " + from + " " + to;
        if (copyFails)
            return fail(ErrorCode::Io, "disk full");
        // Only the destination is added and the source stays, and a copied directory counts as a
        // single entry.
        existing.insert(to);
        return {};
    }
    bool runAndWait(const QString &program, const QStringList &arguments) override
    {
        journal << "run " + (QStringList{program} + arguments).join(' ');
        // The call is journaled either way. toolStarts set to false stands for a program that
        // could not be started.
        return toolStarts;
    }
    int showAlert(const Alert &alert) override
    {
        alerts << alert;
        return alertChoice;
    }
    void openApplication(const QString &path, std::function<void()> completion) override
    {
        journal << "open " + path;
        // The completion is held until the test calls pendingCompletion, and a second call
        // replaces the first.
        pendingCompletion = std::move(completion);
    }
    void terminate() override { journal << "terminate"; }
};

} // namespace halvo::shell
