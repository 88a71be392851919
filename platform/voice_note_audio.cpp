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

constexpr auto mostSamples = quint64(voice_note_limits::maximumSamples);

// A full box's table: the entries that follow its version, flags, `fields` bytes of other
// fields and its entry count, when `count` entries of `entrySize` bytes fit in the box.
struct Table {
    QByteArrayView fields;
    quint32 count = 0;
    QByteArrayView entries;
    qsizetype entrySize = 0;

    // The 32 bits at `offset` in entry `entry`.
    quint32 at(quint32 entry, qsizetype offset) const {
        return qFromBigEndian<quint32>(entries.data() + qsizetype(entry) * entrySize + offset);
    }
};

std::optional<Table> tableIn(QByteArrayView body, qsizetype fields, qsizetype entrySize) {
    if (body.size() < 8 + fields)
        return std::nullopt;
    Table table;
    table.fields = body.sliced(4, fields);
    table.count = qFromBigEndian<quint32>(body.data() + 4 + fields);
    table.entrySize = entrySize;
    const QByteArrayView rest = body.sliced(8 + fields);
    if (quint64(table.count) * quint64(entrySize) > quint64(rest.size()))
        return std::nullopt;
    table.entries = rest.first(qsizetype(table.count) * entrySize);
    return table;
}

// A table of at most mostSamples entries whose run lengths (the 32 bits at `run` in each
// entry) add up to at most mostSamples: time-to-sample, composition offsets, sample groups.
bool boundedRuns(const Table& table, qsizetype run) {
    if (table.count > mostSamples)
        return false;
    quint64 total = 0;
    for (quint32 i = 0; i < table.count; ++i) {
        total += table.at(i, run);
        if (total > mostSamples)
            return false;
    }
    return true;
}

// The sizes of the samples: as many as 10 minutes can hold, and all of them within the file.
bool boundedSizes(const Box& box, quint64 fileSize) {
    if (box.type == QByteArrayView("stsz")) {
        const std::optional<Table> sizes = tableIn(box.body, 4, 0);
        if (!sizes || sizes->count > mostSamples)
            return false;
        const quint32 constant = qFromBigEndian<quint32>(sizes->fields.data());
        if (constant != 0)
            return quint64(constant) * sizes->count <= fileSize;
        const std::optional<Table> each = tableIn(box.body, 4, 4);
        if (!each)
            return false;
        quint64 total = 0;
        for (quint32 i = 0; i < each->count; ++i)
            total += each->at(i, 0);
        return total <= fileSize;
    }
    // The compact form: 4, 8 or 16 bits a sample.
    const std::optional<Table> sizes = tableIn(box.body, 4, 0);
    if (!sizes || sizes->count > mostSamples)
        return false;
    const quint8 bits = quint8(sizes->fields[3]);
    if (bits != 4 && bits != 8 && bits != 16)
        return false;
    const QByteArrayView packed = box.body.sliced(12);
    if ((quint64(sizes->count) * bits + 7) / 8 > quint64(packed.size()))
        return false;
    quint64 total = 0;
    for (quint32 i = 0; i < sizes->count; ++i) {
        if (bits == 16)
            total += qFromBigEndian<quint16>(packed.data() + 2 * i);
        else if (bits == 8)
            total += quint8(packed[i]);
        else
            total += (quint8(packed[i / 2]) >> (i % 2 ? 0 : 4)) & 0x0f;
    }
    return total <= fileSize;
}

// The chunks: no more than there can be samples, each starting within the file.
bool boundedChunks(const Box& box, quint64 fileSize) {
    const bool wide = box.type == QByteArrayView("co64");
    const std::optional<Table> chunks = tableIn(box.body, 0, wide ? 8 : 4);
    if (!chunks || chunks->count > mostSamples)
        return false;
    for (quint32 i = 0; i < chunks->count; ++i) {
        const quint64 offset =
            wide ? qFromBigEndian<quint64>(chunks->entries.data() + qsizetype(i) * 8)
                 : chunks->at(i, 0);
        if (offset >= fileSize)
            return false;
    }
    return true;
}

// One table of each kind, each of them no larger than 10 minutes of sound can need and than
// the file can hold.
bool boundedSampleTable(QByteArrayView sampleTable, quint64 fileSize) {
    const std::optional<QList<Box>> boxes = boxesIn(sampleTable);
    if (!boxes)
        return false;
    // The tables met so far: a handful of kinds, whatever else the box holds.
    QList<QByteArrayView> seen;
    for (const Box& box : *boxes) {
        const bool table = oneOf(box.type, {"stsz", "stz2", "stco", "co64", "stsc", "stts", "ctts",
                                            "stss", "stps", "sbgp"});
        if (table && seen.contains(box.type))
            return false;
        if (table)
            seen.append(box.type);
        bool bounded = true;
        if (oneOf(box.type, {"stsz", "stz2"})) {
            bounded = boundedSizes(box, fileSize);
        } else if (oneOf(box.type, {"stco", "co64"})) {
            bounded = boundedChunks(box, fileSize);
        } else if (box.type == QByteArrayView("stsc")) {
            const std::optional<Table> runs = tableIn(box.body, 0, 12);
            bounded = runs && runs->count <= mostSamples;
            for (quint32 i = 0; bounded && i < runs->count; ++i)
                bounded = runs->at(i, 4) <= mostSamples;
        } else if (oneOf(box.type, {"stts", "ctts"})) {
            const std::optional<Table> runs = tableIn(box.body, 0, 8);
            bounded = runs && boundedRuns(*runs, 0);
        } else if (oneOf(box.type, {"stss", "stps"})) {
            const std::optional<Table> samples = tableIn(box.body, 0, 4);
            bounded = samples && samples->count <= mostSamples;
        } else if (box.type == QByteArrayView("sbgp")) {
            const qsizetype fields = !box.body.isEmpty() && quint8(box.body[0]) == 1 ? 8 : 4;
            const std::optional<Table> groups = tableIn(box.body, fields, 8);
            bounded = groups && boundedRuns(*groups, 0);
        }
        if (!bounded)
            return false;
    }
    return true;
}

// At most one edit list, of no more edits than a note needs.
bool boundedEdits(QByteArrayView track) {
    const std::optional<QList<Box>> boxes = boxesIn(track);
    if (!boxes)
        return false;
    int editBoxes = 0;
    for (const Box& box : *boxes) {
        if (box.type != QByteArrayView("edts"))
            continue;
        if (++editBoxes > 1)
            return false;
        const std::optional<QList<Box>> lists = boxesIn(box.body);
        if (!lists || lists->size() > 1)
            return false;
        for (const Box& list : *lists) {
            if (list.type != QByteArrayView("elst"))
                return false;
            const qsizetype entrySize = !list.body.isEmpty() && quint8(list.body[0]) == 1 ? 20 : 12;
            const std::optional<Table> edits = tableIn(list.body, 0, entrySize);
            if (!edits || edits->count > quint32(voice_note_limits::maximumEdits))
                return false;
        }
    }
    return true;
}

bool isAacTrack(QByteArrayView track, quint64 fileSize) {
    if (!boundedEdits(track))
        return false;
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
    if (!entries || !boundedSampleTable(*table, fileSize))
        return false;
    for (const Box& entry : *entries) {
        if (!isAacEntry(entry))
            return false;
    }
    return true;
}

// A movie of one AAC sound track; no reference to another movie, nothing compressed out of
// sight.
bool isAacMovie(QByteArrayView movie, quint64 fileSize) {
    const std::optional<QList<Box>> boxes = boxesIn(movie);
    if (!boxes)
        return false;
    int tracks = 0;
    for (const Box& box : *boxes) {
        if (box.type == QByteArrayView("trak")) {
            if (!isAacTrack(box.body, fileSize))
                return false;
            ++tracks;
        } else if (!oneOf(box.type, {"mvhd", "iods", "udta", "meta", "free", "skip"})) {
            return false;
        }
    }
    return tracks == 1;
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
    return movie && isAacMovie(*movie, quint64(bytes.size()));
}

} // namespace nerio
