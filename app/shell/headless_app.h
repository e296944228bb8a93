#pragma once
// `halvo --headless`: the app without window and tray, for machines without a desktop. It does
// what the window's root does, minus the screens: serves the blocking state to the browser
// extension, restores the stored session, and follows the signed-in user's sessions with the
// filter service. Ends cleanly on SIGTERM and SIGINT.

#include "app_core.h"

#include <QObject>

namespace halvo::shell {

class HeadlessApp final : public QObject {
    Q_OBJECT
public:
    explicit HeadlessApp(AppCore &core);

    // Runs until a termination signal; the process exit code.
    int exec();

private:
    QCoro::Task<void> start();

    AppCore &_core;
    int _exitCode = 0;
};

} // namespace halvo::shell
