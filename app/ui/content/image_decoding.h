#pragma once
// Turns downloaded bytes into an image for a small round or square frame. Runs on any thread.
// Bytes that are no image, or claim absurd dimensions, give a null image.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace halvo::ui {

inline constexpr int kMaxImageSide = 4096;

// Of several images in one file (icons), the smallest at least as large as `requested`, else
// the largest. The result is scaled down to `requested` when that is valid.
QImage decodeImage(const QByteArray &bytes, QSize requested);

} // namespace halvo::ui
