#include "platform/pulse_audio_player.h"
#include "platform/pulse_voice_recorder.h"
#include "tests/support/encoded_note.h"
#include "tests/support/fake_clock.h"

#include <QAudioDevice>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMediaDevices>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace nerio;

// Runs where no sound server answers (PULSE_SERVER names nothing), as on a machine without
// a microphone, and against a sound server that takes the connection and never answers.
class TestVoiceRecorderNoMicrophone : public QObject {
    Q_OBJECT

private slots:
    void startsNothing();
    void aSoundServerThatNeverAnswersEndsTheRecording();
    void aPlayerWithoutSoundServerSaysSo();
    void aSoundServerThatNeverAnswersPlaysNothing();
};

namespace {

std::optional<VoiceRecorder::Recording> handedOver(VoiceRecorder& recorder) {
    std::optional<VoiceRecorder::Recording> recording;
    recorder.stop([&](VoiceRecorder::Recording r) { recording = std::move(r); });
    if (!QTest::qWaitFor([&] { return recording.has_value(); }))
        return std::nullopt;
    return recording;
}

} // namespace

void TestVoiceRecorderNoMicrophone::startsNothing() {
    QVERIFY(QMediaDevices::audioInputs().isEmpty());
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("voice"));
    PulseVoiceRecorder recorder(folder);
    QVERIFY(!recorder.start());
    QVERIFY(!recorder.isRecording());
    QVERIFY(!QFileInfo::exists(folder));

    const std::optional<VoiceRecorder::Recording> recording = handedOver(recorder);
    QVERIFY(recording);
    QVERIFY(recording->audio.isEmpty());
}

// The press is not held up by the server: the recording starts, gives no sound, and ends as a
// failed one after the recorder's own wait, so the person hears that nothing was recorded.
void TestVoiceRecorderNoMicrophone::aSoundServerThatNeverAnswersEndsTheRecording() {
    QTemporaryDir root;
    QLocalServer silent;
    const QString socket = root.filePath(QStringLiteral("pulse.sock"));
    QVERIFY(silent.listen(socket));
    const QByteArray nothing = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    const auto restore = qScopeGuard([&] { qputenv("PULSE_SERVER", nothing); });

    FakeClock clock;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")),
                                VoiceRecorder::maximumDuration, clock);
    QSignalSpy recordingChanged(&recorder, &VoiceRecorder::recordingChanged);
    QVERIFY(recorder.start());
    // The client did reach the server, which keeps the connection and says nothing.
    QTRY_VERIFY(silent.hasPendingConnections());
    QLocalSocket* connection = silent.nextPendingConnection();
    QVERIFY(connection);

    clock.advance(PulseVoiceRecorder::startTimeout - std::chrono::milliseconds(1));
    QVERIFY(recorder.isRecording());
    clock.advance(std::chrono::milliseconds(1));
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recordingChanged.size(), 2);
    QVERIFY(!QFile::exists(recorder.filePath()));

    const std::optional<VoiceRecorder::Recording> recording = handedOver(recorder);
    QVERIFY(recording);
    QCOMPARE(*recording, VoiceRecorder::Recording{});
}

// A note that can be played, where nothing can play it: the failure is the sound server's text.
void TestVoiceRecorderNoMicrophone::aPlayerWithoutSoundServerSaysSo() {
    const QByteArray note = test::encodedNote(test::toneSamples(440, std::chrono::seconds(1)));
    QVERIFY(!note.isEmpty());

    PulseAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    QSignalSpy playing(&player, &AudioPlayer::playingChanged);
    player.play(note);
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(!failed.first().first().toString().isEmpty());
    QVERIFY(failed.first().first().toString() !=
            QStringLiteral("This voice message cannot be played"));
    QVERIFY(!player.isPlaying());
    QVERIFY(playing.isEmpty());
}

// The play is not held up by the server, and nothing claims to play while it says nothing.
void TestVoiceRecorderNoMicrophone::aSoundServerThatNeverAnswersPlaysNothing() {
    QTemporaryDir root;
    QLocalServer silent;
    QVERIFY(silent.listen(root.filePath(QStringLiteral("pulse.sock"))));
    const QByteArray nothing = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(silent.fullServerName()));
    const auto restore = qScopeGuard([&] { qputenv("PULSE_SERVER", nothing); });

    PulseAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    QSignalSpy playing(&player, &AudioPlayer::playingChanged);
    player.play(test::encodedNote(test::toneSamples(440, std::chrono::seconds(1))));
    QTRY_VERIFY(silent.hasPendingConnections());
    QCoreApplication::processEvents();
    QVERIFY(!player.isPlaying());
    QVERIFY(playing.isEmpty());
    player.stop();
    QVERIFY(failed.isEmpty());
}

QTEST_MAIN(TestVoiceRecorderNoMicrophone)
#include "test_voice_recorder_no_microphone.moc"
