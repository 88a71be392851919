#include "platform/pulse_voice_recorder.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace nerio;

// Runs where no sound server answers (PULSE_SERVER names nothing), as on a machine without
// a microphone.
class TestVoiceRecorderNoMicrophone : public QObject {
    Q_OBJECT

private slots:
    void startsNothing();
};

void TestVoiceRecorderNoMicrophone::startsNothing() {
    QVERIFY(QMediaDevices::audioInputs().isEmpty());
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("voice"));
    PulseVoiceRecorder recorder(folder);
    QVERIFY(!recorder.start());
    QVERIFY(!recorder.isRecording());
    QVERIFY(!QFileInfo::exists(folder));

    std::optional<VoiceRecorder::Recording> handedOver;
    recorder.stop([&](VoiceRecorder::Recording recording) { handedOver = std::move(recording); });
    QTRY_VERIFY(handedOver.has_value());
    QVERIFY(handedOver->audio.isEmpty());
}

QTEST_MAIN(TestVoiceRecorderNoMicrophone)
#include "test_voice_recorder_no_microphone.moc"
