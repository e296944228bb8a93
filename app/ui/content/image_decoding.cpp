/*
 * Decodes bytes through QImageReader, reading each frame of a multi-image file and keeping the one
 * isBetter ranks best for the requested size, then scaling it. A frame larger than kMaxImageSide
 * on either side is skipped twice over: first by its declared size before decoding, and again by
 * its real size after reading.
 */
#include "app/ui/content/image_decoding.h"

#include <QBuffer>
#include <QImageReader>

namespace halvo::ui {
namespace {

bool fits(QSize size, QSize requested)
{
    return size.width() >= requested.width() && size.height() >= requested.height();
}

bool isBetter(QSize candidate, QSize best, QSize requested)
{
    if (best.isEmpty())
        return true;
    // Without a usable requested size, the widest frame wins.
    if (!requested.isValid() || requested.isEmpty())
        return candidate.width() > best.width();
    if (fits(candidate, requested) != fits(best, requested))
        return fits(candidate, requested);
    // Both large enough: the smaller one scales with less loss; both too small: the larger.
    return fits(best, requested) ? candidate.width() < best.width()
                                 : candidate.width() > best.width();
}

} // namespace

QImage decodeImage(const QByteArray &bytes, QSize requested)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage best;
    // A count of 0 or less still tries one read, so single-image formats that report no count are
    // decoded.
    const int frames = qMax(1, reader.imageCount());
    for (int i = 0; i < frames; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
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
    if (best.width() <= requested.width() && best.height() <= requested.height())
        return best;
    // KeepAspectRatioByExpanding fills the whole requested box, so one side may exceed it: a 64x32
    // image asked at 16x16 becomes 32x16.
    return best.scaled(requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

} // namespace halvo::ui
