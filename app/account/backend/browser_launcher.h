#pragma once
// Opens a web page in the user's browser for browser sign-in. Main thread.
// Returns false when no browser could be started.

#include <QUrl>

namespace halvo::backend {

class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    virtual bool openUrl(const QUrl &url) = 0;
};

// The desktop's default browser (QDesktopServices, i.e. xdg-open); needs a QGuiApplication.
class DesktopBrowserLauncher final : public BrowserLauncher {
public:
    // BrowserLauncher
    bool openUrl(const QUrl &url) override;
};

} // namespace halvo::backend
