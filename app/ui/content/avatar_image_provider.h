#pragma once
// "image://avatar/<generation>": the signed-in user's photo as the profile store holds it,
// cropped to a circle at the size asked for, on the image loading thread. The generation only
// changes the address, so a new photo is never served from the engine's cache. No photo: an
// error, and the avatar shows the initial.

#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

#include <memory>

namespace halvo::ui {

// The photo shared between the main thread, which sets it, and the provider, which the
// engine owns and may outlive or predate the view-models.
class AvatarPhoto {
public:
    void set(const QImage &image);
    QImage get() const;

private:
    mutable QMutex _mutex;
    QImage _image;
};

// The photo filling a circle of `size`, cropped at the sides or top and bottom, with
// transparent corners.
QImage circularPhoto(const QImage &photo, QSize size);

class AvatarImageProvider final : public QQuickImageProvider {
public:
    explicit AvatarImageProvider(std::shared_ptr<const AvatarPhoto> photo);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    std::shared_ptr<const AvatarPhoto> _photo;
};

} // namespace halvo::ui
