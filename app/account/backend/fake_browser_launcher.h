#pragma once
// Records the pages a browser sign-in would open.

#include "browser_launcher.h"

#include <QList>

namespace halvo::backend {

class FakeBrowserLauncher final : public BrowserLauncher {
public:
    QList<QUrl> opened;
    bool works = true;

    bool openUrl(const QUrl &url) override
    {
        if (works)
            opened.append(url);
        return works;
    }
};

} // namespace halvo::backend
