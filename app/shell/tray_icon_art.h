#pragma once
// Halvo's tray icon as pixels: the monochrome mark, and while blocking is active the light
// rounded backdrop behind it (white at 0.4 with a white 0.65 outline), drawn into the pixmap
// itself because a tray host shows nothing but the image.

#include <QIcon>
#include <QImage>

namespace halvo::shell {

enum class TrayLook { Idle, Blocking };

// One square image of `size` device pixels.
QImage renderTrayIcon(TrayLook look, int size);
// The sizes tray hosts ask for.
QIcon trayIcon(TrayLook look);

} // namespace halvo::shell
