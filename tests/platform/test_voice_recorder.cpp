#include "platform/pulse_voice_recorder.h"
#include "platform/voice_note_audio.h"
#include "tests/support/audio_session.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_media.h"
#include "tests/support/movie_length.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <optional>

using namespace nerio;
using namespace std::chrono_literals;

class TestVoiceRecorder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void worthSending_data();
    void worthSending();
    void recordsAHoldOfTheDefaultMicrophone();
    void aReleaseWaitsForTheSoundOnItsWay();
    void aWallClockStepChangesNoLength_data();
    void aWallClockStepChangesNoLength();
    void aMicrophoneLostOnceTheEndIsKnownKeepsTheNote_data();
    void aMicrophoneLostOnceTheEndIsKnownKeepsTheNote();
    void aMicrophoneLostDuringTheHoldKeepsItsSound();
    void aMicrophoneLostAfterSilenceGivesNoNote();
    void stopsByItselfAtTheLimit();
    void aSilentMicrophoneGivesNoNote();
    void aSlowStartIsKept();
    void aMicrophoneThatGivesNoSoundEnds();
    void aReleaseBeforeAnySoundHandsOverNothing();
    void cancelDeletesTheRecording();
    void stopWithoutRecordingHandsOverNothing();
    void aDroppedRecorderLeavesNoFile();
    void fakeFollowsTheSameRules();

private:
    AudioSession m_audio;
};

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// Collects what a stop() hands over.
struct Collected {
    std::optional<VoiceRecorder::Recording> recording;
    VoiceRecorder::Finished callback() {
        return [this](VoiceRecorder::Recording r) {
            recording = std::move(r);
        };
    }
};

// A note of `length` in the voice note format, whose file says it lasts that long.
void verifyNote(const VoiceRecorder::Recording& note, std::chrono::milliseconds length) {
    QCOMPARE(note.duration, length);
    QVERIFY(VoiceRecorder::isWorthSending(note));
    QVERIFY2(isVoiceNoteAudio(note.audio), note.audio.left(16).toHex().constData());
    const std::optional<std::chrono::milliseconds> fileLength = movieLength(note.audio);
    QVERIFY(fileLength);
    QVERIFY2(abs((*fileLength - length).count()) <= 100,
             qPrintable(QStringLiteral("the file lasts %1 ms").arg(fileLength->count())));
}

// A recorder on a fake clock, with a folder of its own.
struct Rig {
    explicit Rig(std::chrono::milliseconds limit = VoiceRecorder::maximumDuration)
        : recorder(root.filePath(QStringLiteral("voice")), limit, clock) {}

    // Starts recording and moves the clock on by `length`, until the sound for it has come.
    bool recordFor(std::chrono::milliseconds length) {
        if (!recorder.start())
            return false;
        clock.advance(length);
        return QTest::qWaitFor([&] { return recorder.elapsed() == length; }, 10'000);
    }

    QTemporaryDir root;
    FakeClock clock;
    PulseVoiceRecorder recorder;
};

} // namespace

void TestVoiceRecorder::initTestCase() {
    QVERIFY2(m_audio.start(), qPrintable(m_audio.error()));
}

void TestVoiceRecorder::cleanup() {
    QVERIFY(m_audio.setMicrophoneSuspended(false));
    QVERIFY(m_audio.setDefaultMicrophone(AudioSession::Microphone::Tone));
}

void TestVoiceRecorder::worthSending_data() {
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<qsizetype>("bytes");
    QTest::addColumn<bool>("worth");
    QTest::addColumn<bool>("failed"); // else merely too short or too small

    QTest::newRow("nothing") << qint64(0) << qsizetype(0) << false << true;
    QTest::newRow("a click") << qint64(30) << qsizetype(900) << false << false;
    QTest::newRow("just too short") << qint64(699) << qsizetype(5000) << false << false;
    QTest::newRow("shortest") << qint64(700) << qsizetype(5000) << true << false;
    QTest::newRow("799 bytes") << qint64(3000) << qsizetype(799) << false << false;
    QTest::newRow("800 bytes") << qint64(3000) << qsizetype(800) << true << false;
    QTest::newRow("a whole minute") << qint64(60'000) << qsizetype(240'000) << true << false;
}

void TestVoiceRecorder::worthSending() {
    QFETCH(qint64, milliseconds);
    QFETCH(qsizetype, bytes);
    QFETCH(bool, worth);
    QFETCH(bool, failed);
    const VoiceRecorder::Recording recording{QByteArray(bytes, 'a'),
                                             std::chrono::milliseconds(milliseconds)};
    QCOMPARE(VoiceRecorder::isWorthSending(recording), worth);
    QCOMPARE(VoiceRecorder::isFailed(recording), failed);
}

// The session lists a silent microphone first and makes the tone the default; the tone comes
// in lumps of two seconds, so a hold of more than two has to wait for the second.
void TestVoiceRecorder::recordsAHoldOfTheDefaultMicrophone() {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("voice"));
    FakeClock clock;
    PulseVoiceRecorder recorder(folder, VoiceRecorder::maximumDuration, clock);
    QSignalSpy recordingChanged(&recorder, &VoiceRecorder::recordingChanged);
    QSignalSpy elapsedChanged(&recorder, &VoiceRecorder::elapsedChanged);

    QVERIFY(recorder.start());
    QVERIFY(recorder.isRecording());
    QCOMPARE(recordingChanged.size(), 1);
    QCOMPARE(recorder.elapsed(), 0ms);
    const QString file = recorder.filePath();
    QCOMPARE(file, QDir(folder).filePath(QStringLiteral("nerio-voice-draft.m4a")));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(file), mode_t(0600));
    QVERIFY(!recorder.start()); // one at a time

    clock.advance(1500ms);
    // The length follows the clock, as far as the sound has come.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.elapsed(), 1500ms, 10'000);
    QVERIFY(!elapsedChanged.isEmpty());
    clock.advance(800ms);

    Collected collected;
    recorder.stop(collected.callback());
    QVERIFY(!collected.recording); // never inside stop()
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recordingChanged.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 10'000);
    verifyNote(*collected.recording, 2300ms);
    QCOMPARE(recorder.elapsed(), 2300ms);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(clock.pendingTimers(), 0);

    // The next recording starts afresh.
    QVERIFY(recorder.start());
    QCOMPARE(recorder.elapsed(), 0ms);
    recorder.cancel();
}

// A microphone whose sound comes late: the release waits for the sound up to it.
void TestVoiceRecorder::aReleaseWaitsForTheSoundOnItsWay() {
    QTemporaryDir root;
    FakeClock clock;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")),
                                VoiceRecorder::maximumDuration, clock);
    QVERIFY(m_audio.setMicrophoneSuspended(true));
    QVERIFY(recorder.start());
    clock.advance(1500ms);

    Collected collected;
    recorder.stop(collected.callback());
    QVERIFY(m_audio.setMicrophoneSuspended(false));
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 10'000);
    verifyNote(*collected.recording, 1500ms);
}

// A time sync or a resume sets the wall clock during a hold: the note still lasts the hold.
void TestVoiceRecorder::aWallClockStepChangesNoLength_data() {
    QTest::addColumn<qint64>("step"); // seconds
    QTest::newRow("back an hour") << qint64(-3600);
    QTest::newRow("ahead an hour") << qint64(3600);
    QTest::newRow("ahead a few seconds") << qint64(5);
}

void TestVoiceRecorder::aWallClockStepChangesNoLength() {
    QFETCH(qint64, step);
    Rig rig;
    QVERIFY(rig.recordFor(1500ms));
    rig.clock.stepWallClock(std::chrono::seconds(step));
    rig.clock.advance(800ms);

    Collected collected;
    rig.recorder.stop(collected.callback());
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 10'000);
    verifyNote(*collected.recording, 2300ms);
}

// The microphone goes away (unplugged) while the note waits for its last sound, after the
// release or at the limit: the note keeps the sound that came before.
void TestVoiceRecorder::aMicrophoneLostOnceTheEndIsKnownKeepsTheNote_data() {
    QTest::addColumn<bool>("atTheLimit"); // else released
    QTest::newRow("after the release") << false;
    QTest::newRow("at the limit") << true;
}

void TestVoiceRecorder::aMicrophoneLostOnceTheEndIsKnownKeepsTheNote() {
    QFETCH(bool, atTheLimit);
    Rig rig(6s);
    QVERIFY(rig.recordFor(1000ms));
    // What comes from here on is late: the end waits for it.
    QVERIFY(m_audio.setMicrophoneSuspended(true));
    const std::chrono::milliseconds early = rig.recorder.elapsed();
    rig.clock.advance(atTheLimit ? 7s : 4s);
    QVERIFY(rig.recorder.elapsed() < (atTheLimit ? 6s : 5s));

    Collected collected;
    if (!atTheLimit)
        rig.recorder.stop(collected.callback());
    QVERIFY(m_audio.endRecordingStreams());
    // The loss ends the wait: the note is complete, and nothing waits any more.
    QTRY_COMPARE_WITH_TIMEOUT(rig.clock.pendingTimers(), 0, 10'000);
    if (atTheLimit) {
        QVERIFY(rig.recorder.isRecording());
        rig.recorder.stop(collected.callback());
    }
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 10'000);
    QVERIFY(collected.recording->duration >= early);
    verifyNote(*collected.recording, collected.recording->duration);
    QVERIFY(!QFile::exists(rig.recorder.filePath()));
}

// Gone during the hold, it ends the note with the sound that came, kept for the release.
void TestVoiceRecorder::aMicrophoneLostDuringTheHoldKeepsItsSound() {
    Rig rig;
    QSignalSpy recordingChanged(&rig.recorder, &VoiceRecorder::recordingChanged);
    QVERIFY(rig.recordFor(2000ms));
    QVERIFY(m_audio.endRecordingStreams());
    QTRY_COMPARE_WITH_TIMEOUT(rig.clock.pendingTimers(), 0, 10'000);
    // The hold goes on; the note does not.
    rig.clock.advance(2s);
    QVERIFY(rig.recorder.isRecording());
    QCOMPARE(recordingChanged.size(), 1);
    QVERIFY(!rig.recorder.start());

    Collected collected;
    rig.recorder.stop(collected.callback());
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 10'000);
    // The sound up to the loss, none after.
    verifyNote(*collected.recording, 2000ms);
    QVERIFY(!QFile::exists(rig.recorder.filePath()));
}

// Gone after it gave nothing but silence, it leaves no note: the recording failed.
void TestVoiceRecorder::aMicrophoneLostAfterSilenceGivesNoNote() {
    QVERIFY(m_audio.setDefaultMicrophone(AudioSession::Microphone::Silent));
    Rig rig;
    QVERIFY(rig.recordFor(1000ms));
    QVERIFY(m_audio.endRecordingStreams());
    QTRY_COMPARE_WITH_TIMEOUT(rig.clock.pendingTimers(), 0, 10'000);

    Collected collected;
    rig.recorder.stop(collected.callback());
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 10'000);
    QCOMPARE(*collected.recording, VoiceRecorder::Recording{});
    QVERIFY(VoiceRecorder::isFailed(*collected.recording));
    QVERIFY(!QFile::exists(rig.recorder.filePath()));
}

void TestVoiceRecorder::stopsByItselfAtTheLimit() {
    QTemporaryDir root;
    FakeClock clock;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")), 1500ms, clock);
    QVERIFY(recorder.start());
    clock.advance(1700ms);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.elapsed(), 1500ms, 10'000);
    // It stopped on its own, nothing runs on, but it keeps the note for stop().
    QCOMPARE(clock.pendingTimers(), 0);
    QVERIFY(recorder.isRecording());
    QVERIFY(!recorder.start());
    clock.advance(5s);
    QCOMPARE(recorder.elapsed(), 1500ms);

    Collected collected;
    recorder.stop(collected.callback());
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 10'000);
    verifyNote(*collected.recording, 1500ms);
    QVERIFY(!QFile::exists(recorder.filePath()));
}

// A muted microphone delivers nothing but silence: there is no note to send.
void TestVoiceRecorder::aSilentMicrophoneGivesNoNote() {
    QVERIFY(m_audio.setDefaultMicrophone(AudioSession::Microphone::Silent));
    QTemporaryDir root;
    FakeClock clock;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")),
                                VoiceRecorder::maximumDuration, clock);
    QVERIFY(recorder.start());
    clock.advance(1500ms);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.elapsed(), 1500ms, 10'000);

    Collected collected;
    recorder.stop(collected.callback());
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 10'000);
    QCOMPARE(*collected.recording, VoiceRecorder::Recording{});
    QVERIFY(!QFile::exists(recorder.filePath()));
}

// A microphone that takes a while to deliver keeps its recording: nothing is started afresh.
void TestVoiceRecorder::aSlowStartIsKept() {
    QTemporaryDir root;
    FakeClock clock;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")),
                                VoiceRecorder::maximumDuration, clock);
    QSignalSpy recordingChanged(&recorder, &VoiceRecorder::recordingChanged);
    QVERIFY(m_audio.setMicrophoneSuspended(true));
    QVERIFY(recorder.start());
    clock.advance(PulseVoiceRecorder::startTimeout - 1ms);
    QCOMPARE(recorder.elapsed(), 0ms);

    QVERIFY(m_audio.setMicrophoneSuspended(false));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() > 0ms, 10'000);
    clock.advance(2 * PulseVoiceRecorder::startTimeout);
    QVERIFY(recorder.isRecording());
    QCOMPARE(recordingChanged.size(), 1);
    recorder.cancel();
    QCOMPARE(clock.pendingTimers(), 0);
}

void TestVoiceRecorder::aMicrophoneThatGivesNoSoundEnds() {
    QTemporaryDir root;
    FakeClock clock;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")),
                                VoiceRecorder::maximumDuration, clock);
    QSignalSpy recordingChanged(&recorder, &VoiceRecorder::recordingChanged);
    QVERIFY(m_audio.setMicrophoneSuspended(true));
    QVERIFY(recorder.start());
    const QString file = recorder.filePath();

    clock.advance(PulseVoiceRecorder::startTimeout - 1ms);
    QVERIFY(recorder.isRecording());
    clock.advance(1ms);
    // It ends as a failed recording does: the caller hears of it and nothing is kept.
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recordingChanged.size(), 2);
    QCOMPARE(recordingChanged.last().first().toBool(), false);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(clock.pendingTimers(), 0);

    Collected collected;
    recorder.stop(collected.callback());
    QTRY_VERIFY(collected.recording.has_value());
    QCOMPARE(*collected.recording, VoiceRecorder::Recording{});
}

void TestVoiceRecorder::aReleaseBeforeAnySoundHandsOverNothing() {
    QTemporaryDir root;
    FakeClock clock;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")),
                                VoiceRecorder::maximumDuration, clock);
    QVERIFY(m_audio.setMicrophoneSuspended(true));
    QVERIFY(recorder.start());
    const QString file = recorder.filePath();
    clock.advance(1s);

    Collected collected;
    recorder.stop(collected.callback());
    QVERIFY(!recorder.isRecording());
    QVERIFY(!recorder.start()); // still being handed over
    clock.advance(PulseVoiceRecorder::catchUpTimeout - 1ms);
    QCoreApplication::processEvents();
    QVERIFY(!collected.recording);
    clock.advance(1ms);
    QTRY_VERIFY(collected.recording.has_value());
    QCOMPARE(*collected.recording, VoiceRecorder::Recording{});
    QVERIFY(!QFile::exists(file));
    QCOMPARE(clock.pendingTimers(), 0);
}

void TestVoiceRecorder::cancelDeletesTheRecording() {
    QTemporaryDir root;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")));
    QVERIFY(AudioSession::startRecording(recorder));
    const QString file = recorder.filePath();
    QVERIFY(QFile::exists(file));

    recorder.cancel();
    QVERIFY(!recorder.isRecording());
    QVERIFY(!QFile::exists(file));

    // Nothing is left to hand over, and nothing late from the cancelled recording arrives.
    Collected collected;
    recorder.stop(collected.callback());
    QTRY_VERIFY(collected.recording.has_value());
    QCOMPARE(*collected.recording, VoiceRecorder::Recording{});
    QVERIFY(!QFile::exists(file));
}

void TestVoiceRecorder::stopWithoutRecordingHandsOverNothing() {
    QTemporaryDir root;
    PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")));
    Collected collected;
    recorder.stop(collected.callback());
    QVERIFY(!collected.recording);
    QTRY_VERIFY(collected.recording.has_value());
    QVERIFY(collected.recording->audio.isEmpty());
    // Nothing was created for it.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("voice"))));
}

void TestVoiceRecorder::aDroppedRecorderLeavesNoFile() {
    QTemporaryDir root;
    QString file;
    {
        PulseVoiceRecorder recorder(root.filePath(QStringLiteral("voice")));
        QVERIFY(AudioSession::startRecording(recorder));
        file = recorder.filePath();
        QVERIFY(QFile::exists(file));
    }
    QVERIFY(!QFile::exists(file));
}

void TestVoiceRecorder::fakeFollowsTheSameRules() {
    FakeVoiceRecorder recorder;
    recorder.setCanStart(false);
    QVERIFY(!recorder.start());
    recorder.setCanStart(true);
    QVERIFY(recorder.start());
    QVERIFY(!recorder.start());

    const VoiceRecorder::Recording note{QByteArray(900, 'v'), 2s};
    recorder.setRecording(note);
    Collected collected;
    recorder.stop(collected.callback());
    QVERIFY(!recorder.isRecording());
    QVERIFY(!collected.recording);
    QTRY_VERIFY(collected.recording.has_value());
    QCOMPARE(*collected.recording, note);

    // Held stops end when the test says so.
    recorder.holdStops(true);
    QVERIFY(recorder.start());
    Collected held;
    recorder.stop(held.callback());
    QCoreApplication::processEvents();
    QVERIFY(!held.recording);
    QVERIFY(recorder.completeStop());
    QCOMPARE(*held.recording, note);
}

QTEST_MAIN(TestVoiceRecorder)
#include "test_voice_recorder.moc"
