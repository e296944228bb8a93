/*
 * Opens URLs in the desktop's default browser through QDesktopServices.
 */
#include "browser_launcher.h"

#include <QDesktopServices>

namespace halvo::backend {

bool DesktopBrowserLauncher::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace halvo::backend
