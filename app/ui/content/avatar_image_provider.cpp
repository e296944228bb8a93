#include "app/ui/content/avatar_image_provider.h"

namespace halvo::ui {

AvatarImageProvider::AvatarImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image,
                          QQmlImageProviderBase::ForceAsynchronousImageLoading)
{
}

void AvatarImageProvider::setImage(const QImage &image)
{
    QMutexLocker lock(&_mutex);
    _image = image;
}

QImage AvatarImageProvider::requestImage(const QString &, QSize *size, const QSize &requestedSize)
{
    QImage image;
    {
        QMutexLocker lock(&_mutex);
        image = _image; // implicitly shared: the copy is cheap, the scaling happens unlocked
    }
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty()
        && (image.width() > requestedSize.width() || image.height() > requestedSize.height()))
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding,
                             Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

} // namespace halvo::ui
