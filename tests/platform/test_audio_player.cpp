#include "platform/pulse_voice_recorder.h"
#include "platform/qt_audio_player.h"
#include "tests/support/audio_session.h"

#include <QFile>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <optional>

using namespace nerio;
using namespace std::chrono_literals;

class TestAudioPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void playsToTheEnd();
    void playsARecordedVoiceNote();
    void aNewPlaybackEndsTheOneBefore();
    void stopEndsPlayback();
    void refusesWhatIsNotAudio_data();
    void refusesWhatIsNotAudio();
    void aPlaylistFetchesNothing();

private:
    AudioSession m_audio;
};

namespace {

template <typename T> void appendLittleEndian(QByteArray& bytes, T value) {
    char raw[sizeof(T)];
    qToLittleEndian(value, raw);
    bytes.append(raw, sizeof raw);
}

// A 440 Hz tone recorded as voice notes are: AAC in an MPEG-4 file, mono, 22.05 kHz.
QByteArray testAudio(const char* name) {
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
    const auto samples = quint32(rate * length.count() / 1000);
    QByteArray data;
    for (quint32 i = 0; i < samples; ++i)
        appendLittleEndian(data, qint16(8000 * std::sin(2 * M_PI * 440 * i / rate)));

    QByteArray wav("RIFF");
    appendLittleEndian(wav, quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    appendLittleEndian(wav, quint32(16));
    appendLittleEndian(wav, quint16(1)); // PCM
    appendLittleEndian(wav, quint16(1)); // mono
    appendLittleEndian(wav, rate);
    appendLittleEndian(wav, quint32(rate * 2));
    appendLittleEndian(wav, quint16(2));
    appendLittleEndian(wav, quint16(16));
    wav.append("data");
    appendLittleEndian(wav, quint32(data.size()));
    return wav + data;
}

QList<QMediaPlayer*> playersOf(const QObject& owner) {
    return owner.findChildren<QMediaPlayer*>();
}

} // namespace

void TestAudioPlayer::initTestCase() {
    QVERIFY2(m_audio.start(), qPrintable(m_audio.error()));
    QVERIFY(!shortTone().isEmpty());
    QVERIFY(!longTone().isEmpty());
}

void TestAudioPlayer::playsToTheEnd() {
    QtAudioPlayer player;
    QSignalSpy playing(&player, &AudioPlayer::playingChanged);
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(shortTone());
    QTRY_VERIFY_WITH_TIMEOUT(!playing.isEmpty(), 10'000);
    QCOMPARE(playing.first().first().toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 10'000);
    QCOMPARE(playing.last().first().toBool(), false);
    QVERIFY2(failed.isEmpty(),
             failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
}

void TestAudioPlayer::playsARecordedVoiceNote() {
    // A note as this client records it: AAC in an MPEG-4 file.
    QTemporaryDir root;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")));
    QVERIFY(AudioSession::startRecording(recorder));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() >= 1s, 15'000);
    std::optional<VoiceRecorder::Recording> note;
    recorder.stop([&note](VoiceRecorder::Recording recording) { note = std::move(recording); });
    QTRY_VERIFY_WITH_TIMEOUT(note.has_value(), 15'000);
    QVERIFY(!note->audio.isEmpty());

    QtAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(note->audio);
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 15'000);
    QVERIFY2(failed.isEmpty(),
             failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
}

void TestAudioPlayer::aNewPlaybackEndsTheOneBefore() {
    QtAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(longTone());
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QMediaPlayer* first = playersOf(player).value(0);
    QVERIFY(first);

    player.play(longTone());
    QCOMPARE(first->playbackState(), QMediaPlayer::StoppedState);
    QTRY_COMPARE(playersOf(player).size(), 1);
    QVERIFY(playersOf(player).constFirst() != first);
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    QVERIFY(failed.isEmpty());
}

void TestAudioPlayer::stopEndsPlayback() {
    QtAudioPlayer player;
    QSignalSpy playing(&player, &AudioPlayer::playingChanged);
    player.play(longTone());
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 10'000);
    player.stop();
    QVERIFY(!player.isPlaying());
    QCOMPARE(playing.last().first().toBool(), false);
    QTRY_VERIFY(playersOf(player).isEmpty());
    player.stop(); // twice is harmless
    QCOMPARE(playing.size(), 2);
}

void TestAudioPlayer::refusesWhatIsNotAudio_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QByteArray("this is a letter, not a voice note").repeated(50);
    // Sound the media system would play, but not in the form voice notes are recorded in.
    QTest::newRow("WAV named .m4a") << toneWav(300ms);
    QTest::newRow("MP3 named .m4a") << testAudio("tone.mp3");
    QTest::newRow("voice note cut short") << longTone().chopped(1000);
    QTest::newRow("random bytes") << QByteArray::fromHex("8badf00d").repeated(1000);
    QTest::newRow("empty") << QByteArray();
}

void TestAudioPlayer::refusesWhatIsNotAudio() {
    QFETCH(QByteArray, bytes);
    QtAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10'000);
    QVERIFY(!failed.first().first().toString().isEmpty());
    QVERIFY(!player.isPlaying());
}

void TestAudioPlayer::aPlaylistFetchesNothing() {
    // A sender's "voice note" that is a stream playlist naming an address of theirs.
    QTcpServer sender;
    QVERIFY(sender.listen(QHostAddress(QStringLiteral("127.0.0.171"))));
    const QByteArray segment = "http://127.0.0.171:" + QByteArray::number(sender.serverPort()) +
                               "/who-listens-and-when.aac";
    const QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
                                "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n" +
                                segment + "\n#EXTINF:10.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
    int connections = 0;
    connect(&sender, &QTcpServer::newConnection, &sender, [&sender, &connections] {
        while (QTcpSocket* socket = sender.nextPendingConnection()) {
            ++connections;
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        }
    });

    QtAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    player.play(playlist);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10'000);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("This voice message cannot be played"));
    QVERIFY(!player.isPlaying());
    QVERIFY(playersOf(player).isEmpty());
    QCOMPARE(connections, 0);
    QVERIFY(!sender.hasPendingConnections());
}

QTEST_MAIN(TestAudioPlayer)
#include "test_audio_player.moc"
