#include "platform/voice_note_audio.h"
#include "platform/voice_note_decoder.h"
#include "services/errors.h"
#include "tests/support/encoded_note.h"

#include <QTest>

#include <cmath>

using namespace nerio;
using namespace std::chrono_literals;

class TestVoiceNoteDecoder : public QObject {
    Q_OBJECT

private slots:
    void decodesTheWholeNote_data();
    void decodesTheWholeNote();
    void refusesWhatHoldsNoSound();
};

void TestVoiceNoteDecoder::decodesTheWholeNote_data() {
    QTest::addColumn<int>("noteLength");
    QTest::addColumn<int>("longest");
    QTest::addColumn<int>("decodedLength");
    QTest::newRow("a note") << 1500 << 600'000 << 1500;
    QTest::newRow("a note of a single frame") << 40 << 600'000 << 40;
    // A note's claims cannot fill the memory: what lies beyond the longest is not decoded.
    QTest::newRow("longer than the longest") << 3000 << 1000 << 1000;
}

void TestVoiceNoteDecoder::decodesTheWholeNote() {
    QFETCH(int, noteLength);
    QFETCH(int, longest);
    QFETCH(int, decodedLength);
    const std::vector<float> tone = test::toneSamples(440, std::chrono::milliseconds(noteLength));
    const VoiceNoteSound sound =
        decodeVoiceNote(test::encodedNote(tone), std::chrono::milliseconds(longest));
    QCOMPARE(sound.sampleRate, VoiceNoteEncoder::sampleRate);
    QCOMPARE(qint64(sound.samples.size()),
             qint64(decodedLength) * VoiceNoteEncoder::sampleRate / 1000);
    // The sound itself, in step with the tone from its first sample: AAC keeps its shape, not
    // every sample's value.
    double product = 0, decodedEnergy = 0, toneEnergy = 0;
    for (size_t i = 0; i < sound.samples.size(); ++i) {
        const double decoded = sound.samples[i] / 32768.0;
        product += decoded * tone[i];
        decodedEnergy += decoded * decoded;
        toneEnergy += double(tone[i]) * tone[i];
    }
    const double correlation = product / std::sqrt(decodedEnergy * toneEnergy);
    QVERIFY2(correlation > 0.9, qPrintable(QString::number(correlation)));
}

void TestVoiceNoteDecoder::refusesWhatHoldsNoSound() {
    const QByteArray note =
        test::noiseInsteadOfSound(test::encodedNote(test::toneSamples(440, 500ms)));
    QVERIFY(isVoiceNoteAudio(note));
    QVERIFY_THROWS_EXCEPTION(PlatformError, decodeVoiceNote(note));
    QVERIFY_THROWS_EXCEPTION(PlatformError, decodeVoiceNote(QByteArray()));
}

QTEST_MAIN(TestVoiceNoteDecoder)
#include "test_voice_note_decoder.moc"
