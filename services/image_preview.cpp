#include "image_preview.h"

#include "services/errors.h"

#include <QBuffer>
#include <QImageReader>

#include <optional>

namespace nerio {

namespace {

// Vector and document formats can cost unbounded work to draw; pictures here are raster only.
bool isRasterFormat(const QByteArray& format) {
    static const QList<QByteArray> formats = {"png",  "jpeg", "jpg", "gif", "webp", "bmp",
                                              "tiff", "tif",  "ppm", "pgm", "pbm"};
    return formats.contains(format);
}

qint64 bytesOf(QSize size) {
    return qint64(size.width()) * size.height() * 4;
}

std::optional<QImage> decode(const QByteArray& bytes, int maxSide) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!isRasterFormat(reader.format()))
        return std::nullopt;
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return std::nullopt;
    QSize target = stored;
    if (qMax(stored.width(), stored.height()) > maxSide)
        target = stored.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // A decoder that cannot scale while decoding holds the whole picture first.
    const bool scalesWhileDecoding = reader.supportsOption(QImageIOHandler::ScaledSize);
    if (bytesOf(scalesWhileDecoding ? target : stored) > ImagePreview::allocationLimit)
        return std::nullopt;
    if (target != stored)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Some decoders give the size they could reach; the longer side still ends at maxSide.
    if (qMax(image.width(), image.height()) > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

QImage ImagePreview::thumbnail(const QByteArray& bytes, int maxSide) {
    if (auto image = decode(bytes, maxSide))
        return *std::move(image);
    throw AppError(QStringLiteral("Preview unavailable"));
}

QImage ImagePreview::avatar(const QByteArray& bytes) {
    if (auto image = decode(bytes, previewSide))
        return *std::move(image);
    throw AppError(QStringLiteral("Invalid image"));
}

} // namespace nerio
