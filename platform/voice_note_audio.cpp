#include "voice_note_audio.h"

#include <QList>
#include <QtEndian>

#include <initializer_list>
#include <optional>

namespace nerio {

namespace {

// One box of an ISO base media file: its four-character type and what follows its header.
struct Box {
    QByteArrayView type;
    QByteArrayView body;
};

// The boxes that fill `bytes` exactly; none when a size runs past the end or is too small.
std::optional<QList<Box>> boxesIn(QByteArrayView bytes) {
    QList<Box> boxes;
    while (!bytes.isEmpty()) {
        if (bytes.size() < 8)
            return std::nullopt;
        quint64 size = qFromBigEndian<quint32>(bytes.data());
        qsizetype header = 8;
        if (size == 1) {
            if (bytes.size() < 16)
                return std::nullopt;
            size = qFromBigEndian<quint64>(bytes.data() + 8);
            header = 16;
        } else if (size == 0) { // the last box, to the end
            size = quint64(bytes.size());
        }
        if (size < quint64(header) || size > quint64(bytes.size()))
            return std::nullopt;
        const auto length = qsizetype(size);
        boxes.append({bytes.sliced(4, 4), bytes.sliced(header, length - header)});
        bytes = bytes.sliced(length);
    }
    return boxes;
}

bool oneOf(QByteArrayView type, std::initializer_list<const char*> types) {
    for (const char* candidate : types) {
        if (type == QByteArrayView(candidate))
            return true;
    }
    return false;
}

// The one box of `type` among the boxes that fill `parent`.
std::optional<QByteArrayView> child(QByteArrayView parent, const char* type) {
    const std::optional<QList<Box>> boxes = boxesIn(parent);
    if (!boxes)
        return std::nullopt;
    std::optional<QByteArrayView> found;
    for (const Box& box : *boxes) {
        if (box.type != QByteArrayView(type))
            continue;
        if (found)
            return std::nullopt;
        found = box.body;
    }
    return found;
}

// The entries of a box that holds a version, flags and an entry count before its entries
// (a sample description, a data reference).
std::optional<QList<Box>> entriesOf(QByteArrayView body) {
    if (body.size() < 8)
        return std::nullopt;
    const std::optional<QList<Box>> entries = boxesIn(body.sliced(8));
    if (!entries || entries->isEmpty() ||
        quint32(entries->size()) != qFromBigEndian<quint32>(body.data() + 4))
        return std::nullopt;
    return entries;
}

// Every data reference points into this file: nothing is fetched from elsewhere.
bool selfContained(QByteArrayView dataInformation) {
    const std::optional<QByteArrayView> references = child(dataInformation, "dref");
    const std::optional<QList<Box>> entries = references ? entriesOf(*references) : std::nullopt;
    if (!entries)
        return false;
    for (const Box& entry : *entries) {
        if (!oneOf(entry.type, {"url ", "alis"}) || entry.body.size() < 4 ||
            (qFromBigEndian<quint32>(entry.body.data()) & 1) == 0)
            return false;
    }
    return true;
}

// An MPEG-4 descriptor's length: one to four bytes of seven bits each.
std::optional<quint32> descriptorLength(QByteArrayView& bytes) {
    quint32 length = 0;
    for (int i = 0; i < 4 && !bytes.isEmpty(); ++i) {
        const auto byte = quint8(bytes.front());
        bytes = bytes.sliced(1);
        length = (length << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0)
            return length <= quint32(bytes.size()) ? std::optional(length) : std::nullopt;
    }
    return std::nullopt;
}

// An elementary stream description of AAC audio carried in the file (no stream address).
bool describesAac(QByteArrayView esds) {
    constexpr quint8 elementaryStreamTag = 0x03;
    constexpr quint8 decoderConfigTag = 0x04;
    constexpr quint8 dependsOnStream = 0x80, hasAddress = 0x40, hasClockStream = 0x20;
    constexpr quint8 audioStream = 0x05;
    if (esds.size() < 5 || quint8(esds[4]) != elementaryStreamTag)
        return false;
    QByteArrayView bytes = esds.sliced(5);
    const std::optional<quint32> length = descriptorLength(bytes);
    if (!length || *length < 3)
        return false;
    bytes = bytes.first(*length);
    const auto flags = quint8(bytes[2]);
    if (flags & hasAddress)
        return false;
    qsizetype at = 3 + ((flags & dependsOnStream) ? 2 : 0) + ((flags & hasClockStream) ? 2 : 0);
    if (bytes.size() <= at || quint8(bytes[at]) != decoderConfigTag)
        return false;
    bytes = bytes.sliced(at + 1);
    const std::optional<quint32> configLength = descriptorLength(bytes);
    if (!configLength || *configLength < 2)
        return false;
    // MPEG-4 audio, or AAC of MPEG-2 (main, low complexity, scalable sampling rate).
    const auto objectType = quint8(bytes[0]);
    const bool aac = objectType == 0x40 || (objectType >= 0x66 && objectType <= 0x68);
    return aac && (quint8(bytes[1]) >> 2) == audioStream;
}

// A sample description of AAC audio: "mp4a" with its stream description, directly or in the
// older "wave" box.
bool isAacEntry(const Box& entry) {
    if (entry.type != QByteArrayView("mp4a") || entry.body.size() < 28)
        return false;
    // The sound description grows with its version.
    const quint16 version = qFromBigEndian<quint16>(entry.body.data() + 8);
    const qsizetype fields = version == 0 ? 28 : version == 1 ? 44 : version == 2 ? 64 : -1;
    if (fields < 0 || entry.body.size() < fields)
        return false;
    const QByteArrayView extensions = entry.body.sliced(fields);
    std::optional<QByteArrayView> esds = child(extensions, "esds");
    if (!esds) {
        if (const std::optional<QByteArrayView> wave = child(extensions, "wave"))
            esds = child(*wave, "esds");
    }
    return esds && describesAac(*esds);
}

bool isAacTrack(QByteArrayView track) {
    const std::optional<QByteArrayView> media = child(track, "mdia");
    const std::optional<QByteArrayView> handler = media ? child(*media, "hdlr") : std::nullopt;
    if (!handler || handler->size() < 12 || handler->sliced(8, 4) != QByteArrayView("soun"))
        return false;
    const std::optional<QByteArrayView> information = child(*media, "minf");
    const std::optional<QByteArrayView> data =
        information ? child(*information, "dinf") : std::nullopt;
    if (!data || !selfContained(*data))
        return false;
    const std::optional<QByteArrayView> table = child(*information, "stbl");
    const std::optional<QByteArrayView> descriptions = table ? child(*table, "stsd") : std::nullopt;
    const std::optional<QList<Box>> entries =
        descriptions ? entriesOf(*descriptions) : std::nullopt;
    if (!entries)
        return false;
    for (const Box& entry : *entries) {
        if (!isAacEntry(entry))
            return false;
    }
    return true;
}

// A movie of AAC sound tracks only; no reference to another movie, nothing compressed out
// of sight.
bool isAacMovie(QByteArrayView movie) {
    const std::optional<QList<Box>> boxes = boxesIn(movie);
    if (!boxes)
        return false;
    int tracks = 0;
    for (const Box& box : *boxes) {
        if (box.type == QByteArrayView("trak")) {
            if (!isAacTrack(box.body))
                return false;
            ++tracks;
        } else if (!oneOf(box.type, {"mvhd", "iods", "udta", "meta", "free", "skip"})) {
            return false;
        }
    }
    return tracks > 0;
}

} // namespace

bool isVoiceNoteAudio(QByteArrayView bytes) {
    const std::optional<QList<Box>> boxes = boxesIn(bytes);
    if (!boxes || boxes->isEmpty() || boxes->first().type != QByteArrayView("ftyp") ||
        boxes->first().body.size() < 8)
        return false;
    std::optional<QByteArrayView> movie;
    for (const Box& box : boxes->sliced(1)) {
        if (box.type == QByteArrayView("moov")) {
            if (movie)
                return false;
            movie = box.body;
        } else if (!oneOf(box.type, {"mdat", "free", "skip", "wide"})) {
            return false;
        }
    }
    return movie && isAacMovie(*movie);
}

} // namespace nerio
