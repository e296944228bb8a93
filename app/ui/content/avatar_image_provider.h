#pragma once
// "image://avatar/<generation>": the signed-in user's photo as the profile store holds it,
// scaled for its frame on the image loading thread. The generation only changes the address
// so that a new photo is never served from the engine's cache. No photo: an error, and the
// avatar shows the initial.

#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

namespace halvo::ui {

class AvatarImageProvider final : public QQuickImageProvider {
public:
    AvatarImageProvider();

    // Main thread.
    void setImage(const QImage &image);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    QMutex _mutex;
    QImage _image;
};

} // namespace halvo::ui
