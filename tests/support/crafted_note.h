#pragma once

// Voice notes as a hostile sender crafts them: a real note of the encoder's with boxes of its
// movie rewritten. The encoder writes the movie after the sound, so the chunk offsets of the
// note stay right whatever the movie's boxes grow or shrink to.

#include <QByteArray>
#include <QByteArrayList>
#include <QtEndian>

#include <functional>
#include <optional>
#include <vector>

namespace nerio::test {

inline QByteArray bigEndian32(quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

inline QByteArray isoBox(const QByteArray& type, const QByteArray& body) {
    return bigEndian32(quint32(8 + body.size())) + type + body;
}

// `boxes` (a run of boxes, such as a file or the body of a movie) with the boxes on `path`
// (their types, from the outermost down) handed to `change`, which returns what takes the
// place of each one: none, one box or several. Every box around them takes its new size.
inline QByteArray withBoxes(const QByteArray& boxes, QByteArrayList path,
                            const std::function<QByteArray(const QByteArray& body)>& change) {
    QByteArray out;
    qsizetype at = 0;
    while (at + 8 <= boxes.size()) {
        auto size = qsizetype(qFromBigEndian<quint32>(boxes.constData() + at));
        if (size < 8 || at + size > boxes.size())
            size = boxes.size() - at; // as the note check would refuse it anyway
        const QByteArray type = boxes.mid(at + 4, 4);
        const QByteArray body = boxes.mid(at + 8, size - 8);
        if (type != path.first())
            out += boxes.mid(at, size);
        else if (path.size() == 1)
            out += change(body);
        else
            out += isoBox(type, withBoxes(body, path.mid(1), change));
        at += size;
    }
    return out + boxes.mid(at);
}

// `note` with the body of the box on `path` replaced by `body`.
inline QByteArray withBody(const QByteArray& note, const QByteArrayList& path,
                           const QByteArray& body) {
    return withBoxes(note, path, [&](const QByteArray&) { return isoBox(path.last(), body); });
}

// `note` with the box on `path` there `times` times.
inline QByteArray withRepeated(const QByteArray& note, const QByteArrayList& path, int times) {
    return withBoxes(note, path, [&](const QByteArray& body) {
        return isoBox(path.last(), body).repeated(times);
    });
}

// `note` with `box` added after the box on `path`.
inline QByteArray withAdded(const QByteArray& note, const QByteArrayList& path,
                            const QByteArray& box) {
    return withBoxes(note, path, [&](const QByteArray& body) -> QByteArray {
        return isoBox(path.last(), body) + box;
    });
}

// The body of the first box on `path`; none when there is none.
inline std::optional<QByteArray> bodyOf(const QByteArray& note, const QByteArrayList& path) {
    std::optional<QByteArray> found;
    withBoxes(note, path, [&](const QByteArray& body) {
        if (!found)
            found = body;
        return QByteArray();
    });
    return found;
}

// Where the boxes of a note's one track are.
inline QByteArrayList trackPath(const char* type) {
    return {"moov", "trak", type};
}
inline QByteArrayList sampleTablePath(const char* type) {
    return {"moov", "trak", "mdia", "minf", "stbl", type};
}

// A full box's body: version 0, no flags, then `fields`.
inline QByteArray fullBox(const QByteArray& fields) {
    return bigEndian32(0) + fields;
}

struct CraftedNote {
    const char* name;
    QByteArray bytes;
};

// `note`, an encoder's note with one edit, rewritten as a hostile sender would: tables that claim
// far more than the note holds, or more than 10 minutes of sound can need.
inline std::vector<CraftedNote> craftedNotes(const QByteArray& note) {
    constexpr quint32 eightyMillion = 80'000'000;
    const QByteArray edits = bodyOf(note, {"moov", "trak", "edts", "elst"}).value_or(QByteArray());
    const QByteArray edit = edits.mid(8, 12);
    const QByteArray sizes = bodyOf(note, sampleTablePath("stsz")).value_or(QByteArray());
    const QByteArray chunks = bodyOf(note, sampleTablePath("stco")).value_or(QByteArray());
    QByteArray largeSizes = sizes;
    for (qsizetype at = 12; at + 4 <= largeSizes.size(); at += 4)
        largeSizes.replace(at, 4, bigEndian32(0xffff));
    return {
        {"constant-size table of 80 million samples",
         withBody(note, sampleTablePath("stsz"),
                  fullBox(bigEndian32(1) + bigEndian32(eightyMillion)))},
        {"constant-size table of 100,000 one-byte samples",
         withBody(note, sampleTablePath("stsz"), fullBox(bigEndian32(1) + bigEndian32(100'000))) +
             isoBox("free", QByteArray(100'000, '\0'))},
        {"constant-size table beyond the file",
         withBody(note, sampleTablePath("stsz"), fullBox(bigEndian32(100'000) + bigEndian32(400)))},
        {"16 tracks", withRepeated(note, {"moov", "trak"}, 16)},
        {"two tracks", withRepeated(note, {"moov", "trak"}, 2)},
        {"100,000 edit-list entries",
         withBody(note, {"moov", "trak", "edts", "elst"},
                  fullBox(bigEndian32(100'000) + edit.repeated(100'000)))},
        {"time-to-sample run of 80 million samples",
         withBody(note, sampleTablePath("stts"),
                  fullBox(bigEndian32(1) + bigEndian32(eightyMillion) + bigEndian32(1024)))},
        {"a million chunks",
         withBody(note, sampleTablePath("stco"),
                  fullBox(bigEndian32(1'000'000) + chunks.mid(8, 4).repeated(1'000'000)))},
        {"chunk table longer than its box",
         withBody(note, sampleTablePath("stco"), fullBox(bigEndian32(50'000) + chunks.mid(8, 4)))},
        {"sync-sample table longer than its box",
         withAdded(note, sampleTablePath("stsz"), isoBox("stss", fullBox(bigEndian32(50'000))))},
        {"sample-to-chunk run of 80 million samples a chunk",
         withBody(note, sampleTablePath("stsc"),
                  fullBox(bigEndian32(1) + bigEndian32(1) + bigEndian32(eightyMillion) +
                          bigEndian32(1)))},
        {"sample sizes beyond the file", withBody(note, sampleTablePath("stsz"), largeSizes)},
        {"two sample size tables", withRepeated(note, sampleTablePath("stsz"), 2)},
    };
}

} // namespace nerio::test
