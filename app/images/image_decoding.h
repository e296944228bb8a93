#pragma once
// Turns downloaded bytes into an image for a small round or square frame. Runs on any thread.
// Bytes that are no image, or claim absurd dimensions, give a null image.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace halvo::images {

inline constexpr int kMaxImageSide = 4096;

// Of several images in one file (icons), the smallest at least as large as `requested`, else
// the largest. The result is scaled down to `requested` when that is valid.
QImage decodeImage(const QByteArray &bytes, QSize requested);
// A photo for a round frame: scaled down while it is read to fit `maxSide`, so a large photo
// never sits in memory at full size. Null for bytes that are no image.
QImage decodePhoto(const QByteArray &bytes, int maxSide);
// The globe that stands for a site without a usable icon: the bundled globe's lines, drawn
// here so the answer is an image and the window shows no load error.
QImage globeIcon(QSize size);
// The image with corners rounded to `radius` (in the image's pixels), transparent outside.
QImage withRoundedCorners(const QImage &image, qreal radius);

} // namespace halvo::images
