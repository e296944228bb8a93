/*
 * Opens a URL through QDesktopServices and returns whether that succeeded.
 */
#include "app/filtercontrol/linux/desktop_url_opener.h"

#include <QDesktopServices>

namespace halvo::filtercontrol {

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace halvo::filtercontrol
