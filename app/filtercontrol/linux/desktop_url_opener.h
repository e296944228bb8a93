#pragma once
// UrlOpener through the desktop (xdg-open via QDesktopServices). Needs a QGuiApplication.

#include "app/filtercontrol/url_opener.h"

namespace halvo::filtercontrol {

class DesktopUrlOpener final : public UrlOpener {
public:
    // UrlOpener
    bool openUrl(const QUrl &url) override;
};

} // namespace halvo::filtercontrol
