#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace nerio::test {

// The bytes of `image` saved as a file of `format` ("PNG", "JPEG", ...); `quality` -1 is the
// format's default.
inline QByteArray encodedImage(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

} // namespace nerio::test
