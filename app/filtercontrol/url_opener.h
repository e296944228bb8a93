#pragma once
// Opens a link in the user's desktop (browser, file viewer). Main thread. Returns whether the
// desktop reported the link as opened.

#include <QUrl>

namespace halvo::filtercontrol {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace halvo::filtercontrol
