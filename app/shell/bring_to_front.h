#pragma once
// Shows a window (restoring it when minimised), raises it and asks the desktop to focus it.

class QWindow;

namespace halvo::shell {

void bringToFront(QWindow &window);

} // namespace halvo::shell
