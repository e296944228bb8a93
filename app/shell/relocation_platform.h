#pragma once
// What the relocation check needs from the system: where the app runs from, where it belongs,
// files, modal alerts, programs and relaunching. Main thread. The Linux layer supplies the
// fixed values; fakes drive every branch in tests.

#include "common/result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace halvo::shell {

struct RelocationPaths {
    QString applicationsPrefix; // a bundle path with this prefix counts as installed
    QString destination;        // where the move copies the bundle
    QString quarantineTool;     // empty where downloads carry no quarantine mark
    QStringList quarantineArguments; // followed by the path
};

enum class AlertStyle { Warning, Critical };

struct Alert {
    AlertStyle style = AlertStyle::Warning;
    QString message;
    QString informativeText;
    QStringList buttons; // the first is the default
};

class RelocationPlatform {
public:
    virtual ~RelocationPlatform() = default;

    virtual RelocationPaths paths() const = 0;
    // A run from the build tree: the check is skipped.
    virtual bool isDevelopmentRun() const = 0;
    virtual QString bundlePath() const = 0;

    virtual bool fileExists(const QString &path) const = 0;
    virtual Result<void> removeItem(const QString &path) = 0;
    virtual Result<void> copyItem(const QString &from, const QString &to) = 0;
    // Runs the program to its end; false when it could not be started.
    virtual bool runAndWait(const QString &program, const QStringList &arguments) = 0;

    // Modal; the index of the chosen button.
    virtual int showAlert(const Alert &alert) = 0;
    // Starts a new instance of the application at path; `completion` runs on the main thread
    // once the start was attempted, whatever its outcome.
    virtual void openApplication(const QString &path, std::function<void()> completion) = 0;
    // Ends this application from the event loop (safe to call before it runs).
    virtual void terminate() = 0;
};

} // namespace halvo::shell
