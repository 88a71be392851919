/*
 * Finds the first "mvhd" in the file and computes milliseconds from the timescale and duration
 * behind it, giving none when the header is absent, cut short or of another version than 0 or 1.
 */
#include "movie_length.h"

#include <QtEndian>

namespace nerio {

std::optional<std::chrono::milliseconds> movieLength(const QByteArray& file) {
    const qsizetype at = file.indexOf("mvhd");
    // A box's type follows its four-byte size, so an earlier match cannot be a box.
    if (at < 4)
        return std::nullopt;
    const auto* box = reinterpret_cast<const uchar*>(file.constData()) + at + 4;
    const qsizetype left = file.size() - at - 4;
    const int version = left > 0 ? box[0] : -1;
    quint64 timescale = 0;
    quint64 duration = 0;
    // Version 1 stores the two times before the timescale in 64 bits instead of 32, which moves
    // the timescale from offset 12 to 20.
    if (version == 0 && left >= 20) {
        timescale = qFromBigEndian<quint32>(box + 12);
        duration = qFromBigEndian<quint32>(box + 16);
    } else if (version == 1 && left >= 32) {
        timescale = qFromBigEndian<quint32>(box + 20);
        duration = qFromBigEndian<quint64>(box + 24);
    }
    if (timescale == 0)
        return std::nullopt;
    // Multiplying first keeps the fraction of a second: 1500 units at 600 per second give 2500 ms.
    return std::chrono::milliseconds(duration * 1000 / timescale);
}

} // namespace nerio
