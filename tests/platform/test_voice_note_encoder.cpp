/*
 * Encodes a generated tone to a file in pieces of various sizes, then checks the result from two
 * sides: the encoder's own count of samples and duration, and the bytes on disk, which must pass
 * as a voice note and state about the same length. Writing ends with finish() before the file is
 * read back. A path that can't be created must fail in the constructor.
 */
#include "platform/voice_note_audio.h"
#include "platform/voice_note_encoder.h"
#include "services/errors.h"
#include "tests/support/movie_length.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numbers>
#include <vector>

using namespace nerio;
using namespace std::chrono_literals;

class TestVoiceNoteEncoder : public QObject {
    Q_OBJECT

private slots:
    void writesANoteOfTheLengthGiven_data();
    void writesANoteOfTheLengthGiven();
    void anUnwritableFileIsRefused();
};

namespace {

// A 440 Hz sine at half of full scale; the phase is computed in double from the index, so long
// tones don't drift.
std::vector<float> tone(qsizetype samples) {
    std::vector<float> sound(samples);
    for (qsizetype i = 0; i < samples; ++i)
        sound[i] =
            0.5f *
            float(std::sin(2 * std::numbers::pi * 440 * double(i) / VoiceNoteEncoder::sampleRate));
    return sound;
}

} // namespace

void TestVoiceNoteEncoder::writesANoteOfTheLengthGiven_data() {
    QTest::addColumn<qsizetype>("samples");
    QTest::addColumn<qsizetype>("piece"); // how much sound each write() brings
    QTest::addColumn<qint64>("milliseconds");

    // Durations are cut to whole milliseconds, not rounded: 500 samples at 22050 Hz last 22.67 ms
    // and give 22.
    QTest::newRow("under one frame") << qsizetype(500) << qsizetype(500) << qint64(22);
    QTest::newRow("whole frames") << qsizetype(22 * 1024) << qsizetype(1024) << qint64(1021);
    // Pieces of 441 samples don't line up with frames of 1024, so a frame has to be filled across
    // several writes.
    QTest::newRow("small pieces") << qsizetype(22050) << qsizetype(441) << qint64(1000);
    QTest::newRow("one lump") << qsizetype(5 * 22050 + 7) << qsizetype(5 * 22050 + 7)
                              << qint64(5000);
}

void TestVoiceNoteEncoder::writesANoteOfTheLengthGiven() {
    QFETCH(qsizetype, samples);
    QFETCH(qsizetype, piece);
    QFETCH(qint64, milliseconds);
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("note.m4a"));
    const std::vector<float> sound = tone(samples);

    VoiceNoteEncoder encoder(path);
    // The min keeps a shorter last piece inside the sound, as a subspan past the end is undefined.
    for (qsizetype at = 0; at < samples; at += piece)
        encoder.write(std::span(sound).subspan(at, std::min(piece, samples - at)));
    encoder.finish();
    QCOMPARE(encoder.samples(), samples);
    QCOMPARE(encoder.duration(), std::chrono::milliseconds(milliseconds));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray note = file.readAll();
    QVERIFY(isVoiceNoteAudio(note));
    const std::optional<std::chrono::milliseconds> length = movieLength(note);
    QVERIFY(length);
    // The file may differ by about one frame, since 1024 samples last 46 ms.
    QVERIFY2(std::abs(length->count() - milliseconds) <= 50,
             qPrintable(QStringLiteral("the file lasts %1 ms").arg(length->count())));
}

void TestVoiceNoteEncoder::anUnwritableFileIsRefused() {
    QTemporaryDir root;
    // The folder "missing" is never created, so the file can't be either.
    QVERIFY_THROWS_EXCEPTION(PlatformError,
                             VoiceNoteEncoder(root.filePath(QStringLiteral("missing/note.m4a"))));
}

QTEST_GUILESS_MAIN(TestVoiceNoteEncoder)
#include "test_voice_note_encoder.moc"
