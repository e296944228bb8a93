/*
 * Decodes image bytes with QImageReader from an in-memory buffer and rejects sizes beyond fixed
 * limits. decodeImage reads every frame and keeps the one isBetter prefers for the requested size,
 * while decodePhoto lets the reader scale while it decodes. globeIcon and withRoundedCorners paint
 * with QPainter into transparent premultiplied ARGB images.
 */
#include "app/images/image_decoding.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace halvo::images {
namespace {

bool fits(QSize size, QSize requested)
{
    return size.width() >= requested.width() && size.height() >= requested.height();
}

bool isBetter(QSize candidate, QSize best, QSize requested)
{
    // The first decoded frame always wins, since best starts null.
    if (best.isEmpty())
        return true;
    // Without a usable request the widest frame wins.
    if (!requested.isValid() || requested.isEmpty())
        return candidate.width() > best.width();
    // A frame that fits beats one that does not. Requesting 32x32 from frames 16, 48 and 256 wide:
    // 16 is taken first, 48 replaces it because it fits, and 256 loses to 48 because both fit.
    if (fits(candidate, requested) != fits(best, requested))
        return fits(candidate, requested);
    // Both large enough: the smaller one scales with less loss; both too small: the larger.
    return fits(best, requested) ? candidate.width() < best.width()
                                 : candidate.width() > best.width();
}

} // namespace

QImage decodeImage(const QByteArray &bytes, QSize requested)
{
    // QBuffer takes a non-const array, hence the copy.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage best;
    // A reader that reports no count still gets one read attempt.
    const int frames = qMax(1, reader.imageCount());
    for (int i = 0; i < frames; ++i) {
        // A frame that cannot be reached ends the loop with the best so far.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        // The header's size skips an oversized frame before it is decoded; frames whose header
        // gives no size are checked after reading.
        const QSize size = reader.size();
        if (size.isValid()
            && (size.width() > kMaxImageSide || size.height() > kMaxImageSide))
            continue;
        QImage frame = reader.read();
        if (frame.isNull() || frame.width() > kMaxImageSide || frame.height() > kMaxImageSide)
            continue;
        if (isBetter(frame.size(), best.size(), requested))
            best = std::move(frame);
    }
    if (best.isNull() || !requested.isValid() || requested.isEmpty())
        return best;
    // Never scaled up.
    if (best.width() <= requested.width() && best.height() <= requested.height())
        return best;
    // Expanding keeps the aspect and covers the request: a 64x48 frame for 32x32 becomes 42x32.
    return best.scaled(requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

QImage decodePhoto(const QByteArray &bytes, int maxSide)
{
    // Larger than any camera's photo: a made-up header, not worth the decoding time.
    constexpr int kMaxPhotoSide = 16384;
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Reads only the header.
    const QSize size = reader.size();
    if (size.isValid()) {
        if (size.width() > kMaxPhotoSide || size.height() > kMaxPhotoSide)
            return {};
        if (size.width() > maxSide || size.height() > maxSide)
            reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    }
    QImage photo = reader.read();
    // Catches images whose header gave no size; a null image has width 0 and is returned null.
    if (photo.width() > maxSide || photo.height() > maxSide)
        photo = photo.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return photo;
}

QImage globeIcon(QSize size)
{
    // An invalid or empty size falls back to 30x30.
    if (!size.isValid() || size.isEmpty())
        size = QSize(30, 30);
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 24-unit drawing of icons/globe.svg, in black at 0.25.
    painter.scale(size.width() / 24.0, size.height() / 24.0);
    // Alpha 64 of 255.
    painter.setPen(QPen(QColor(0, 0, 0, 64), 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 12), 9, 9);
    painter.drawEllipse(QPointF(12, 12), 4, 9);
    painter.drawLine(QPointF(3, 12), QPointF(21, 12));
    painter.drawLine(QPointF(4.6, 7.2), QPointF(19.4, 7.2));
    painter.drawLine(QPointF(4.6, 16.8), QPointF(19.4, 16.8));
    return out;
}

QImage withRoundedCorners(const QImage &image, qreal radius)
{
    if (image.isNull())
        return image;
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The radius is in pixels because the rectangle is in pixels.
    shape.addRoundedRect(QRectF(out.rect()), radius, radius);
    painter.setClipPath(shape);
    // The clip leaves the pixels outside the rounded shape transparent from the fill.
    painter.drawImage(0, 0, image);
    return out;
}

} // namespace halvo::images
