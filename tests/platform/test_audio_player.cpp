/*
 * Drives a PulseAudioPlayer against a real sound session and checks both what it reports and what
 * is heard. Notes go in as bytes through play(); the tests then follow isPlaying(), playingChanged
 * and failed, and three of them also capture the speaker with a SpeakerTap to measure the sound
 * itself. The session is started once and shared, so a test that suspends the speaker or switches
 * the default microphone relies on cleanup() to undo it. The later tests feed in bytes that must
 * be refused, including a playlist that must cause no network traffic.
 */
#include "platform/pulse_audio_player.h"
#include "platform/pulse_voice_recorder.h"
#include "services/localization.h"
#include "tests/support/audio_session.h"
#include "tests/support/crafted_note.h"
#include "tests/support/encoded_note.h"
#include "tests/support/fake_clock.h"
#include "tests/support/speaker_tap.h"

#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <optional>
#include <vector>

using namespace nerio;
using namespace std::chrono_literals;

class TestAudioPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void playsEverySampleFirstAndOnReplay_data();
    void playsEverySampleFirstAndOnReplay();
    void playsARecordedVoiceNote();
    void aNewPlaybackEndsTheOneBefore();
    void stopEndsPlayback();
    void aSuspendedSpeakerEndsThePlaybackInItsBound();
    void decodesBesideABusyThreadPool();
    void refusesWhatIsNotAudio_data();
    void refusesWhatIsNotAudio();
    void aPlaylistFetchesNothing();

private:
    // One session serves the whole run: initTestCase() starts it, and the tests change its speaker
    // and default microphone, so state would leak between them without cleanup().
    AudioSession m_audio;
};

namespace {

// The width written is the width of T, so callers cast to the exact size of the field. quint32(16)
// becomes the bytes 10 00 00 00 on a host of either byte order, as a WAV header needs.
template <typename T> void appendLittleEndian(QByteArray& bytes, T value) {
    char raw[sizeof(T)];
    qToLittleEndian(value, raw);
    bytes.append(raw, sizeof raw);
}

// A 440 Hz tone recorded as voice notes are: AAC in an MPEG-4 file, mono, 22.05 kHz.
QByteArray testAudio(const char* name) {
    // A file that cannot be opened gives empty bytes rather than an error, so callers have to
    // check for emptiness.
    QFile file(QStringLiteral(NERIO_TEST_DATA "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray shortTone() {
    return testAudio("tone-short.m4a"); // 0.4 seconds
}

QByteArray longTone() {
    return testAudio("tone-20s.m4a");
}

// A mono 16-bit WAV file of a 440 Hz tone.
QByteArray toneWav(std::chrono::milliseconds length) {
    constexpr quint32 rate = 8000;
    // At 8000 samples a second, 300 ms gives 8000 * 300 / 1000 = 2400 samples, which is 4800 bytes
    // of data.
    const auto samples = quint32(rate * length.count() / 1000);
    QByteArray data;
    for (quint32 i = 0; i < samples; ++i)
        appendLittleEndian(data, qint16(8000 * std::sin(2 * M_PI * 440 * i / rate)));

    QByteArray wav("RIFF");
    // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data chunk's header make 36, plus the samples. For 300 ms that is 36 + 4800 = 4836.
    appendLittleEndian(wav, quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    appendLittleEndian(wav, quint32(16));
    appendLittleEndian(wav, quint16(1)); // PCM
    appendLittleEndian(wav, quint16(1)); // mono
    appendLittleEndian(wav, rate);
    // Bytes per second: one channel of two-byte samples at 8000 Hz makes 16000. It has to agree
    // with the two fields after it, the 2 bytes per frame and the 16 bits per sample.
    appendLittleEndian(wav, quint32(rate * 2));
    appendLittleEndian(wav, quint16(2));
    appendLittleEndian(wav, quint16(16));
    wav.append("data");
    appendLittleEndian(wav, quint32(data.size()));
    return wav + data;
}

// A voice note whose first 100 ms are a 1 kHz tone and whose rest is a 440 Hz tone.
QByteArray markedNote(std::chrono::milliseconds length) {
    // The opening has a pitch of its own so that a play that loses its start can be told from a
    // whole one. A note of 500 ms is 100 ms at 1 kHz and then 400 ms at 440 Hz.
    std::vector<float> samples = test::toneSamples(1000, 100ms);
    const std::vector<float> rest = test::toneSamples(440, length - 100ms);
    samples.insert(samples.end(), rest.begin(), rest.end());
    return test::encodedNote(samples);
}

// Whether `samples` are mostly `frequency` rather than `other`.
bool mostly(SpeakerTap::Span samples, double frequency, double other) {
    // A ratio is compared rather than a level, so the answer does not hang on the playback volume.
    // The wanted tone has to be more than 20 times as strong as the other.
    return SpeakerTap::strengthOf(samples, frequency) > 20 * SpeakerTap::strengthOf(samples, other);
}

// The speaker falls silent: `tap` hears nothing after a little while for the server's buffer.
void verifySilenceAfter(const SpeakerTap& tap) {
    // The first 300 ms are captured but not judged, as sound already handed to the server may
    // still come out. Only the 500 ms after `from` have to be silent. A QVERIFY that fails in here
    // returns from this helper, not from the test that called it.
    QVERIFY(tap.listenFor(300ms));
    const qsizetype from = tap.size();
    QVERIFY(tap.listenFor(500ms));
    const std::vector<float> heard = tap.samples();
    QVERIFY(!SpeakerTap::heardSpan(SpeakerTap::Span(heard).subspan(size_t(from))));
}

} // namespace

// A failure here keeps the test functions from running. The two tones are checked because an
// unreadable file would be empty, and the refusal cases built from them would then pass for the
// wrong reason.
void TestAudioPlayer::initTestCase() {
    QVERIFY2(m_audio.start(), qPrintable(m_audio.error()));
    QVERIFY(!shortTone().isEmpty());
    QVERIFY(!longTone().isEmpty());
}

// QtTest runs this after each test function and each data row, also after a failed one, so a test
// that stops halfway does not leave the speaker suspended or the default microphone changed for
// the next.
void TestAudioPlayer::cleanup() {
    QVERIFY(m_audio.setSpeakerSuspended(false));
    QVERIFY(m_audio.setDefaultMicrophone(AudioSession::Microphone::Tone));
}

void TestAudioPlayer::playsEverySampleFirstAndOnReplay_data() {
    QTest::addColumn<int>("milliseconds");
    QTest::newRow("half a second") << 500;
    QTest::newRow("two and a half seconds") << 2500;
}

// Each play is heard whole at the speaker: the marking tone of the first 100 ms, then the rest,
// as long as the note.
void TestAudioPlayer::playsEverySampleFirstAndOnReplay() {
    QFETCH(int, milliseconds);
    const std::chrono::milliseconds length(milliseconds);
    const QByteArray note = markedNote(length);
    QVERIFY(!note.isEmpty());
    // The tests that listen through a SpeakerTap make this the default microphone first; cleanup()
    // puts the tone back.
    QVERIFY(m_audio.setDefaultMicrophone(AudioSession::Microphone::Speaker));
    PulseAudioPlayer player;
    QSignalSpy playing(&player, &AudioPlayer::playingChanged);
    QSignalSpy failed(&player, &AudioPlayer::failed);

    // The same player plays the same bytes twice, so state left over from the first play would
    // show in the second.
    for (const char* play : {"first play", "replay"}) {
        SpeakerTap tap;
        // Listening starts before the play, so the first samples of the note fall inside the
        // capture.
        QVERIFY(tap.listenFor(100ms));
        // Cleared for each round, so that the count below is exactly one change to playing and one
        // back.
        playing.clear();
        player.play(note);
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 10'000 + milliseconds);
        QCOMPARE(playing.size(), 2);
        QVERIFY2(failed.isEmpty(),
                 failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        // The player can report its end while the last sound is still on its way through the
        // server, so the tap listens a little longer before the length is measured.
        QVERIFY(tap.listenFor(300ms));

        const std::vector<float> heard = tap.samples();
        const std::optional<std::pair<qsizetype, qsizetype>> span = SpeakerTap::heardSpan(heard);
        QVERIFY2(span, play);
        const auto [start, end] = *span;
        const std::chrono::milliseconds heardLength = SpeakerTap::lengthOf(end - start);
        // The tolerance covers both directions: a 500 ms note passes when 440 to 560 ms are heard.
        // It also guarantees enough samples for the two windows below, the later of which ends at
        // 350 ms.
        QVERIFY2(abs((heardLength - length).count()) <= 60,
                 qPrintable(QStringLiteral("%1: %2 ms heard of %3 ms")
                                .arg(QLatin1String(play))
                                .arg(heardLength.count())
                                .arg(milliseconds)));
        const SpeakerTap::Span sound(heard.data() + start, size_t(end - start));
        // The window runs from 10 to 90 ms, which leaves a margin at both edges of the 100 ms
        // marking tone. If the start of the note were lost, 440 Hz would move into it.
        QVERIFY2(mostly(sound.subspan(SpeakerTap::samplesIn(10ms), SpeakerTap::samplesIn(80ms)),
                        1000, 440),
                 play);
        // From 150 to 350 ms, clear of the change of tone at 100 ms and still within the shorter
        // note of 500 ms.
        QVERIFY2(mostly(sound.subspan(SpeakerTap::samplesIn(150ms), SpeakerTap::samplesIn(200ms)),
                        440, 1000),
                 play);
    }
}

void TestAudioPlayer::playsARecordedVoiceNote() {
    // A note as this client records it: AAC in an MPEG-4 file.
    QTemporaryDir root;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")));
    QVERIFY(AudioSession::startRecording(recorder));
    // At least a second is recorded, so that the playback lasts long enough for the poll below to
    // see isPlaying() become true.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() >= 1s, 15'000);
    std::optional<VoiceRecorder::Recording> note;
    // The recording arrives through a callback, perhaps after stop() has returned, so the test
    // waits for `note` to be filled. The lambda writes to it by reference.
    recorder.stop([&note](VoiceRecorder::Recording recording) { note = std::move(recording); });
    QTRY_VERIFY_WITH_TIMEOUT(note.has_value(), 15'000);
    QVERIFY(!note->audio.isEmpty());

    PulseAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(note->audio);
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 15'000);
    QVERIFY2(failed.isEmpty(),
             failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
}

void TestAudioPlayer::aNewPlaybackEndsTheOneBefore() {
    QVERIFY(m_audio.setDefaultMicrophone(AudioSession::Microphone::Speaker));
    PulseAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    SpeakerTap tap;
    player.play(longTone());
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QVERIFY(tap.listenFor(300ms));

    // Played without a stop() in between. The 20-second note would outlast the 10-second wait for
    // the player to go idle, so that wait passes only if the first playback really ended.
    player.play(shortTone());
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 10'000);
    verifySilenceAfter(tap);
    QVERIFY(failed.isEmpty());
}

void TestAudioPlayer::stopEndsPlayback() {
    QVERIFY(m_audio.setDefaultMicrophone(AudioSession::Microphone::Speaker));
    PulseAudioPlayer player;
    QSignalSpy playing(&player, &AudioPlayer::playingChanged);
    SpeakerTap tap;
    player.play(longTone());
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QVERIFY(tap.listenFor(300ms));
    // Proves that the note was audible before the stop; without this, the silence checked
    // afterwards would also be found with a player that never made a sound.
    const std::vector<float> before = tap.samples();
    QVERIFY(SpeakerTap::heardSpan(before));

    player.stop();
    // Checked without running the event loop: stop() has to take effect before it returns, and the
    // signal has to be out by then too.
    QVERIFY(!player.isPlaying());
    QCOMPARE(playing.last().first().toBool(), false);
    verifySilenceAfter(tap);
    player.stop(); // twice is harmless
    // One change to playing and one to stopped. The second stop() must not announce anything.
    QCOMPARE(playing.size(), 2);
}

// An output the server suspends mid-play takes no more of the note: the playback gives up once
// the note's length and the player's allowance have passed, and says so.
void TestAudioPlayer::aSuspendedSpeakerEndsThePlaybackInItsBound() {
    // The player takes its time from this clock, so the test passes the 20-second bound without
    // waiting for it.
    FakeClock clock;
    PulseAudioPlayer player(clock);
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(longTone()); // 20 seconds
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QVERIFY(m_audio.setSpeakerSuspended(true));

    // This stops 200 ms short of the bound, where the playback must still be going. The 400 ms
    // added below carry the clock 200 ms past it.
    clock.advance(20s + PulseAudioPlayer::playTimeout - 200ms);
    // Lets queued work run, so that a failure that came too early would be seen by the next two
    // checks.
    QCoreApplication::processEvents();
    QVERIFY(player.isPlaying());
    QVERIFY(failed.isEmpty());
    clock.advance(400ms);
    // No event loop runs between the advance and this check, so the failure has to be raised from
    // within advance().
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), localized(u"The sound output did not respond"));
    QVERIFY(!player.isPlaying());
}

// The player decodes on a thread of its own: a pool that other work keeps busy (the history
// search, map tiles) does not hold a note back.
void TestAudioPlayer::decodesBesideABusyThreadPool() {
    QThreadPool& shared = *QThreadPool::globalInstance();
    QSemaphore release;
    const int busy = shared.maxThreadCount();
    // One blocked job for each thread fills the pool: with 8 threads, 8 jobs wait on the semaphore
    // and a ninth would stay queued.
    for (int i = 0; i < busy; ++i)
        shared.start([&release] { release.acquire(); });
    // Runs when the test ends, also through a failed check. The jobs hold `release` by reference,
    // so they have to finish before the semaphore, declared earlier, is destroyed.
    const auto unblock = qScopeGuard([&] {
        release.release(busy);
        shared.waitForDone();
    });

    PulseAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(shortTone());
    // The pool stays blocked until the test returns, so a player that needed one of its threads
    // would never start and this wait would run out.
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 10'000);
    QVERIFY(failed.isEmpty());
}

void TestAudioPlayer::refusesWhatIsNotAudio_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QByteArray("this is a letter, not a voice note").repeated(50);
    // Sound the media system would play, but not in the form voice notes are recorded in.
    QTest::newRow("WAV named .m4a") << toneWav(300ms);
    QTest::newRow("MP3 named .m4a") << testAudio("tone.mp3");
    // The last 1000 bytes are missing, so the file begins like a proper note and breaks off.
    QTest::newRow("voice note cut short") << longTone().chopped(1000);
    QTest::newRow("voice note of no sound") << test::noiseInsteadOfSound(shortTone());
    // A sender's note whose movie holds a second track, which the decoding refuses.
    QTest::newRow("voice note of two tracks")
        << test::withRepeated(test::encodedNote(test::toneSamples(440, 1s)), {"moov", "trak"}, 2);
    // The same 4 bytes repeated to 4000, so each run tests identical input.
    QTest::newRow("random bytes") << QByteArray::fromHex("8badf00d").repeated(1000);
    QTest::newRow("empty") << QByteArray();
}

void TestAudioPlayer::refusesWhatIsNotAudio() {
    QFETCH(QByteArray, bytes);
    PulseAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(bytes);
    // The refusal may come later from the decoding, so it is waited for. Each kind of bad input,
    // empty bytes included, has to end in one failure with a text to show, and not in silence.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10'000);
    QVERIFY(!failed.first().first().toString().isEmpty());
    QVERIFY(!player.isPlaying());
}

void TestAudioPlayer::aPlaylistFetchesNothing() {
    // A sender's "voice note" that is a stream playlist naming an address of theirs.
    QTcpServer sender;
    // No port is given, so the system picks a free one, and the playlist below is built with the
    // port actually taken.
    QVERIFY(sender.listen(QHostAddress(QStringLiteral("127.0.0.171"))));
    const QByteArray segment = "http://127.0.0.171:" + QByteArray::number(sender.serverPort()) +
                               "/who-listens-and-when.aac";
    const QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
                                "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n" +
                                segment + "\n#EXTINF:10.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
    int connections = 0;
    // Counts and answers whatever connects. The 404 gives a player that did fetch a quick reply,
    // so the test would fail on the count and not on a timeout.
    connect(&sender, &QTcpServer::newConnection, &sender, [&sender, &connections] {
        while (QTcpSocket* socket = sender.nextPendingConnection()) {
            ++connections;
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        }
    });

    PulseAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(playlist);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10'000);
    QCOMPARE(failed.first().first().toString(), localized(u"This voice message cannot be played"));
    QVERIFY(!player.isPlaying());
    // Both are checked: the connections the lambda has counted, and those that wait in the
    // server's queue.
    QCOMPARE(connections, 0);
    QVERIFY(!sender.hasPendingConnections());
}

QTEST_MAIN(TestAudioPlayer)
#include "test_audio_player.moc"
