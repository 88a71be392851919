#pragma once

#include <QByteArray>
#include <QImage>

namespace nerio {

// Decodes pictures from bytes that come from other users or from chosen files: raster formats
// only, the stored orientation applied, never more than a fixed budget of decoded memory.
class ImagePreview {
public:
    ImagePreview() = delete;

    // Longest side of a preview, in pixels.
    static constexpr int previewSide = 1600;
    // Most bytes a decoder may allocate for one picture (32-bit pixels).
    static constexpr qint64 allocationLimit = 128 * 1024 * 1024;

    // The picture upright and scaled down (never up) so its longer side is at most `maxSide`.
    // Throws AppError "Preview unavailable" when the bytes are not a picture that can be
    // decoded within the allocation limit.
    static QImage thumbnail(const QByteArray& bytes, int maxSide = previewSide);

    // As thumbnail() for a chosen profile picture; throws AppError "Invalid image".
    static QImage avatar(const QByteArray& bytes);
};

} // namespace nerio
