/*
 * Builds a PNG from a per-pixel callback. The pixels become filtered scanlines, zlib compresses
 * them at level 9, and the result is framed as IHDR, IDAT and IEND chunks after the signature.
 * demoAvatarPng supplies the callback for a 256×256 image.
 */
#include "png_image.h"

#include <QtEndian>

#include <cmath>
#include <zlib.h>

namespace halvo::localbackend {

namespace {

void appendUint32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void appendChunk(QByteArray &out, const char type[4], const QByteArray &data)
{
    appendUint32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    // The CRC covers the chunk type and the data but not the length field, as PNG requires.
    appendUint32(out, quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))));
}

} // namespace

QByteArray encodePng(int width, int height, const std::function<Rgb(int, int)> &pixel)
{
    QByteArray raw;
    // Each row is one filter byte plus three bytes per pixel; 256 rows of 256 pixels give 256 ×
    // 769 = 196,864 bytes.
    raw.reserve(height * (1 + width * 3));
    for (int y = 0; y < height; ++y) {
        raw.append('\0');   // filter type None
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            raw.append(char(c.r)).append(char(c.g)).append(char(c.b));
        }
    }
    // compressBound gives the worst-case output size. compress2 writes the real size back into
    // compressedSize, and the buffer is then cut to it.
    uLongf compressedSize = compressBound(uLong(raw.size()));
    QByteArray compressed(int(compressedSize), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize,
              reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()), 9);
    compressed.truncate(int(compressedSize));

    QByteArray header;
    appendUint32(header, quint32(width));
    appendUint32(header, quint32(height));
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

QByteArray demoAvatarPng()
{
    constexpr int kSize = 256;
    return encodePng(kSize, kSize, [](int x, int y) {
        // The +0.5 centres the pixel coordinates, so columns 127 and 128 sit at −0.5 and +0.5. r
        // is the distance divided by 128, which is 1.0 at the middle of each edge.
        const double dx = x - kSize / 2.0 + 0.5;
        const double dy = y - kSize / 2.0 + 0.5;
        const double r = std::sqrt(dx * dx + dy * dy) / (kSize / 2.0);
        const double t = double(y) / kSize;
        // The background shades with height: red runs from 40 to about 69 and green from 120 to
        // about 159 as t goes from 0 to 255/256.
        Rgb c{static_cast<unsigned char>(40 + 30 * t), static_cast<unsigned char>(120 + 40 * t), 140};
        // r below 0.55 (about 70 px) is the disc; from 0.55 to 0.62 (about 79 px) is the lighter
        // ring.
        if (r < 0.55)
            c = {236, 226, 208};
        else if (r < 0.62)
            c = {250, 250, 245};
        return c;
    });
}

} // namespace halvo::localbackend
