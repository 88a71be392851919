#include "platform/voice_note_audio.h"
#include "platform/voice_note_decoder.h"
#include "services/errors.h"
#include "tests/support/crafted_note.h"
#include "tests/support/encoded_note.h"

#include <QTest>

#include <cmath>
#include <future>
#include <thread>

using namespace nerio;
using namespace std::chrono_literals;

class TestVoiceNoteDecoder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesTheWholeNote_data();
    void decodesTheWholeNote();
    void refusesWhatHoldsNoSound();
    void refusesCraftedTablesBeforeReadingThem_data();
    void refusesCraftedTablesBeforeReadingThem();
    void keepsTablesANoteCanHave_data();
    void keepsTablesANoteCanHave();
    void aStoppedDecodingEnds();

private:
    QByteArray m_note; // 20 seconds, as the encoder writes it
};

void TestVoiceNoteDecoder::initTestCase() {
    m_note = test::encodedNote(test::toneSamples(440, 20s));
    QVERIFY(isVoiceNoteAudio(m_note));
}

void TestVoiceNoteDecoder::decodesTheWholeNote_data() {
    QTest::addColumn<int>("noteLength");
    QTest::addColumn<int>("longest"); // none: the decoder's own bound
    QTest::addColumn<int>("decodedLength");
    QTest::newRow("a note") << 1500 << 0 << 1500;
    QTest::newRow("a note of a single frame") << 40 << 0 << 40;
    // Well beyond a few seconds, well within the longest a note may be.
    QTest::newRow("a note of 15 seconds") << 15'000 << 0 << 15'000;
    // A note's claims cannot fill the memory: what lies beyond the longest is not decoded.
    QTest::newRow("longer than the longest") << 3000 << 1000 << 1000;
}

void TestVoiceNoteDecoder::decodesTheWholeNote() {
    QFETCH(int, noteLength);
    QFETCH(int, longest);
    QFETCH(int, decodedLength);
    const std::vector<float> tone = test::toneSamples(440, std::chrono::milliseconds(noteLength));
    const QByteArray note = test::encodedNote(tone);
    const VoiceNoteSound sound = longest > 0
                                     ? decodeVoiceNote(note, {}, std::chrono::milliseconds(longest))
                                     : decodeVoiceNote(note);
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

void TestVoiceNoteDecoder::refusesCraftedTablesBeforeReadingThem_data() {
    QTest::addColumn<QByteArray>("note");
    for (const test::CraftedNote& crafted : test::craftedNotes(m_note))
        QTest::newRow(crafted.name) << crafted.bytes;
}

// A table beyond what a note can need is refused by the note check, and the decoder refuses it
// before the MPEG-4 reader builds an index from it.
void TestVoiceNoteDecoder::refusesCraftedTablesBeforeReadingThem() {
    QFETCH(QByteArray, note);
    QVERIFY(note != m_note);
    QVERIFY(!isVoiceNoteAudio(note));
    QVERIFY_THROWS_EXCEPTION(PlatformError, decodeVoiceNote(note));
}

void TestVoiceNoteDecoder::keepsTablesANoteCanHave_data() {
    QTest::addColumn<QByteArray>("note");
    QTest::addColumn<int>("decodedLength");
    const QByteArrayList edits{"moov", "trak", "edts", "elst"};
    const QByteArray edit = test::bodyOf(m_note, edits).value_or(QByteArray()).mid(8, 12);
    QTest::newRow("as recorded") << m_note << 20'000;
    QTest::newRow("an edit list of the most edits")
        << test::withBody(m_note, edits,
                          test::fullBox(test::bigEndian32(voice_note_limits::maximumEdits) +
                                        edit.repeated(voice_note_limits::maximumEdits)))
        << 20'000;
    QTest::newRow("no edit list") << test::withBoxes(m_note, {"moov", "trak", "edts"},
                                                     [](const QByteArray&) { return QByteArray(); })
                                  << 20'000;
}

void TestVoiceNoteDecoder::keepsTablesANoteCanHave() {
    QFETCH(QByteArray, note);
    QFETCH(int, decodedLength);
    QVERIFY(isVoiceNoteAudio(note));
    const VoiceNoteSound sound = decodeVoiceNote(note);
    // The edits may move the start by the encoder's priming, no more.
    QVERIFY2(std::abs(sound.duration().count() - decodedLength) <= 100,
             qPrintable(QString::number(sound.duration().count())));
}

// A stop requested while a note decodes ends the decoding, which hands back no sound.
void TestVoiceNoteDecoder::aStoppedDecodingEnds() {
    std::stop_source stop;
    std::packaged_task<VoiceNoteSound()> decoding(
        [this, token = stop.get_token()] { return decodeVoiceNote(m_note, token); });
    std::future<VoiceNoteSound> sound = decoding.get_future();
    std::thread worker(std::move(decoding));
    stop.request_stop();
    const bool ended = sound.wait_for(30s) == std::future_status::ready;
    worker.join();
    QVERIFY(ended);
    QVERIFY_THROWS_EXCEPTION(VoiceNoteDecodingStopped, sound.get());
}

QTEST_MAIN(TestVoiceNoteDecoder)
#include "test_voice_note_decoder.moc"
