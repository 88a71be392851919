#include "platform/pulse_audio_player.h"
#include "platform/pulse_voice_recorder.h"
#include "services/app_settings.h"
#include "services/localization.h"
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
    void aSoundServerThatNeverAnswersFailsThePlayback();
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

// A note that can be played, where nothing can play it: the failure says the output is not
// there.
void TestVoiceRecorderNoMicrophone::aPlayerWithoutSoundServerSaysSo() {
    const QByteArray note = test::encodedNote(test::toneSamples(440, std::chrono::seconds(1)));
    QVERIFY(!note.isEmpty());

    PulseAudioPlayer player;
    QSignalSpy failed(&player, &AudioPlayer::failed);
    QSignalSpy playing(&player, &AudioPlayer::playingChanged);
    player.play(note);
    QTRY_COMPARE(failed.size(), 1);
    // The interface's own text, never the sound server library's English.
    QCOMPARE(failed.first().first().toString(), localized(u"The sound output is not available"));
    QVERIFY(!player.isPlaying());
    QVERIFY(playing.isEmpty());
}

// The play is not held up by the server, nothing claims to play while it says nothing, and
// the playback fails after the player's wait, in the person's language.
void TestVoiceRecorderNoMicrophone::aSoundServerThatNeverAnswersFailsThePlayback() {
    QTemporaryDir root;
    QLocalServer silent;
    QVERIFY(silent.listen(root.filePath(QStringLiteral("pulse.sock"))));
    const QByteArray nothing = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(silent.fullServerName()));
    AppSettings::shared().setLanguage(QStringLiteral("de"));
    const auto restore = qScopeGuard([&] {
        qputenv("PULSE_SERVER", nothing);
        AppSettings::shared().setLanguage(QStringLiteral("en"));
    });

    FakeClock clock;
    PulseAudioPlayer player(clock);
    QSignalSpy failed(&player, &AudioPlayer::failed);
    QSignalSpy playing(&player, &AudioPlayer::playingChanged);
    player.play(test::encodedNote(test::toneSamples(440, std::chrono::seconds(1))));
    // Once the note is decoded, the player connects and its wait begins.
    QTRY_VERIFY(silent.hasPendingConnections());
    QCoreApplication::processEvents();
    QVERIFY(!player.isPlaying());

    clock.advance(PulseAudioPlayer::startTimeout - std::chrono::milliseconds(1));
    QVERIFY(failed.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("Die Tonausgabe hat nicht reagiert"));
    QVERIFY(!player.isPlaying());
    QVERIFY(playing.isEmpty());
    // Nothing more comes of it.
    clock.advance(std::chrono::minutes(1));
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 1);
}

QTEST_MAIN(TestVoiceRecorderNoMicrophone)
#include "test_voice_recorder_no_microphone.moc"
