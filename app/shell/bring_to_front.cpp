/*
 * Shows a window, using showNormal instead when it is minimised so the minimised state is left,
 * then raises it and requests focus.
 */
#include "bring_to_front.h"

#include <QWindow>

namespace halvo::shell {

void bringToFront(QWindow &window)
{
    if (window.windowState() & Qt::WindowMinimized)
        window.showNormal();
    else
        window.show();
    window.raise();
    window.requestActivate();
}

} // namespace halvo::shell
