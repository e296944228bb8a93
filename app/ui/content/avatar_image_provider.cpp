/*
 * AvatarPhoto guards one QImage with a mutex, so the main thread's set and the provider's get on
 * the loading thread never overlap. requestImage reads the current photo and passes it through
 * circularPhoto, which scales it to cover the target, centres it and clips it to an ellipse.
 */
#include "app/ui/content/avatar_image_provider.h"

#include <QPainter>
#include <QPainterPath>

namespace halvo::ui {

void AvatarPhoto::set(const QImage &image)
{
    QMutexLocker lock(&_mutex);
    _image = image;
}

QImage AvatarPhoto::get() const
{
    QMutexLocker lock(&_mutex);
    return _image; // implicitly shared: cheap, and the caller works on it unlocked
}

QImage circularPhoto(const QImage &photo, QSize size)
{
    if (photo.isNull())
        return {};
    // With no usable requested size, the target is a square of the photo's width capped at 512. An
    // 800×600 photo gives 512×512, and a 300-wide one gives 300×300.
    if (!size.isValid() || size.isEmpty())
        size = QSize(photo.width(), photo.width()).boundedTo(QSize(512, 512));
    // The image is scaled to cover the target and then centred, so the overflow is cut off equally
    // on both sides. 800×600 into 512×512 scales to 683×512 and is drawn at x = -85.5.
    const QImage filled = photo.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    // The ellipse fills the whole target, so a non-square size gives an oval rather than a circle.
    circle.addEllipse(QRectF(QPointF(0, 0), QSizeF(size)));
    painter.setClipPath(circle);
    painter.drawImage(QPointF((size.width() - filled.width()) / 2.0,
                              (size.height() - filled.height()) / 2.0),
                      filled);
    return out;
}

AvatarImageProvider::AvatarImageProvider(std::shared_ptr<const AvatarPhoto> photo)
    : QQuickImageProvider(QQuickImageProvider::Image,
                          QQmlImageProviderBase::ForceAsynchronousImageLoading),
      _photo(std::move(photo))
{
}

QImage AvatarImageProvider::requestImage(const QString &, QSize *size, const QSize &requestedSize)
{
    const QImage image = circularPhoto(_photo->get(), requestedSize);
    // Reports the real size, which is empty when there is no photo.
    if (size)
        *size = image.size();
    return image;
}

} // namespace halvo::ui
