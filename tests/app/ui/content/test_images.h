#pragma once
// Encoded pictures for tests that serve images over HTTP.

#include <QBuffer>
#include <QImage>

namespace halvo::testing {

inline QByteArray encodedImage(QSize size, const char *format = "PNG")
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace halvo::testing
