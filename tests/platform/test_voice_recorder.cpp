#include "platform/qt_voice_recorder.h"
#include "tests/support/audio_session.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_media.h"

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
    void recordsIntoAPrivateFileThatGoesOnceRead();
    void stopsByItselfAtTheLimit();
    void cancelDeletesTheRecording();
    void stopWithoutRecordingHandsOverNothing();
    void aDroppedRecorderLeavesNoFile();
    void aStalledStartIsStartedAfresh();
    void aStartThatNeverGetsGoingEnds();
    void stopBeforeTheCaptureGetsGoingHandsOverNothing();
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

// An MPEG-4 file with an AAC track: the file-type box first, an "mp4a" sample entry inside.
bool isAacInMpeg4(const QByteArray& bytes) {
    return bytes.mid(4, 4) == "ftyp" && bytes.contains("mp4a");
}

// Waits for `recorder` to record, moving `clock` on as the real one would whenever a start
// hangs, which the media system still does now and then.
bool recordsOnTime(const QtVoiceRecorder& recorder, FakeClock& clock) {
    for (int start = 0; start <= QtVoiceRecorder::restartLimit && recorder.isRecording(); ++start) {
        if (QTest::qWaitFor([&] { return recorder.elapsed() > 0ms; }, 5000))
            return true;
        clock.advance(QtVoiceRecorder::waitForStart(recorder.restarts()));
    }
    return false;
}

} // namespace

void TestVoiceRecorder::initTestCase() {
    QVERIFY2(m_audio.start(), qPrintable(m_audio.error()));
}

void TestVoiceRecorder::cleanup() {
    QVERIFY(m_audio.setMicrophoneSuspended(false));
}

void TestVoiceRecorder::worthSending_data() {
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<qsizetype>("bytes");
    QTest::addColumn<bool>("worth");

    QTest::newRow("nothing") << qint64(0) << qsizetype(0) << false;
    QTest::newRow("just too short") << qint64(699) << qsizetype(5000) << false;
    QTest::newRow("shortest") << qint64(700) << qsizetype(5000) << true;
    QTest::newRow("799 bytes") << qint64(3000) << qsizetype(799) << false;
    QTest::newRow("800 bytes") << qint64(3000) << qsizetype(800) << true;
    QTest::newRow("a whole minute") << qint64(60'000) << qsizetype(240'000) << true;
}

void TestVoiceRecorder::worthSending() {
    QFETCH(qint64, milliseconds);
    QFETCH(qsizetype, bytes);
    QFETCH(bool, worth);
    const VoiceRecorder::Recording recording{QByteArray(bytes, 'a'),
                                             std::chrono::milliseconds(milliseconds)};
    QCOMPARE(VoiceRecorder::isWorthSending(recording), worth);
}

void TestVoiceRecorder::recordsIntoAPrivateFileThatGoesOnceRead() {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("voice"));
    QtVoiceRecorder recorder(folder);
    QSignalSpy recordingChanged(&recorder, &VoiceRecorder::recordingChanged);
    QSignalSpy elapsedChanged(&recorder, &VoiceRecorder::elapsedChanged);

    QVERIFY(AudioSession::startRecording(recorder));
    QVERIFY(recorder.isRecording());
    QCOMPARE(recordingChanged.last().first().toBool(), true);
    const QString file = recorder.filePath();
    QCOMPARE(file, QDir(folder).filePath(QStringLiteral("nerio-voice-draft.m4a")));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(file), mode_t(0600));
    QVERIFY(!recorder.start()); // one at a time

    QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() >= 1200ms, 15'000);
    QVERIFY(!elapsedChanged.isEmpty());
    QCOMPARE(modeOf(file), mode_t(0600));

    Collected collected;
    recorder.stop(collected.callback());
    QVERIFY(!collected.recording); // never inside stop()
    QVERIFY(!recorder.isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 15'000);
    QVERIFY(collected.recording->duration >= 1200ms);
    QVERIFY(collected.recording->duration < 30s);
    QVERIFY2(isAacInMpeg4(collected.recording->audio),
             collected.recording->audio.left(16).toHex().constData());
    QVERIFY(VoiceRecorder::isWorthSending(*collected.recording));
    QVERIFY(!QFile::exists(file));
    QCOMPARE(recordingChanged.last().first().toBool(), false);

    // The next recording starts afresh.
    QVERIFY(recorder.start());
    QCOMPARE(recorder.elapsed(), 0ms);
    recorder.cancel();
}

void TestVoiceRecorder::stopsByItselfAtTheLimit() {
    QTemporaryDir root;
    QtVoiceRecorder recorder(root.filePath(QStringLiteral("voice")), 1500ms);
    QVERIFY(AudioSession::startRecording(recorder));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.elapsed(), 1500ms, 15'000);
    // It stopped on its own but keeps the note for stop().
    QVERIFY(recorder.isRecording());
    QVERIFY(!recorder.start());

    Collected collected;
    recorder.stop(collected.callback());
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 15'000);
    QCOMPARE(collected.recording->duration, 1500ms);
    QVERIFY(isAacInMpeg4(collected.recording->audio));
    QVERIFY(!QFile::exists(recorder.filePath()));
}

void TestVoiceRecorder::cancelDeletesTheRecording() {
    QTemporaryDir root;
    QtVoiceRecorder recorder(root.filePath(QStringLiteral("voice")));
    QVERIFY(AudioSession::startRecording(recorder));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() > 0ms, 15'000);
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
    QtVoiceRecorder recorder(root.filePath(QStringLiteral("voice")));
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
        QtVoiceRecorder recorder(root.filePath(QStringLiteral("voice")));
        QVERIFY(AudioSession::startRecording(recorder));
        file = recorder.filePath();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() > 0ms, 15'000);
    }
    QVERIFY(!QFile::exists(file));
}

// A capture that hangs at the start looks like one whose microphone gives no sound: the
// recorded length stays at zero and no error comes.
void TestVoiceRecorder::aStalledStartIsStartedAfresh() {
    QTemporaryDir root;
    FakeClock clock;
    QtVoiceRecorder recorder(root.filePath(QStringLiteral("voice")), VoiceRecorder::maximumDuration,
                             clock);
    QSignalSpy recordingChanged(&recorder, &VoiceRecorder::recordingChanged);
    QVERIFY(m_audio.setMicrophoneSuspended(true));
    QVERIFY(recorder.start());
    const QString file = recorder.filePath();

    clock.advance(QtVoiceRecorder::stallTimeout - 1ms);
    QCOMPARE(recorder.restarts(), 0);
    clock.advance(1ms);
    QCOMPARE(recorder.restarts(), 1);
    // The caller sees one recording that has not begun yet, in a fresh private file.
    QVERIFY(recorder.isRecording());
    QCOMPARE(recordingChanged.size(), 1);
    QCOMPARE(recorder.elapsed(), 0ms);
    QCOMPARE(modeOf(file), mode_t(0600));

    QVERIFY(m_audio.setMicrophoneSuspended(false));
    QVERIFY(recordsOnTime(recorder, clock));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() >= 800ms, 15'000);
    // Once it records, it is left alone however long it runs.
    const int restarts = recorder.restarts();
    clock.advance(10 * QtVoiceRecorder::stallTimeout);
    QCOMPARE(recorder.restarts(), restarts);
    QVERIFY(recorder.isRecording());

    Collected collected;
    recorder.stop(collected.callback());
    QTRY_VERIFY_WITH_TIMEOUT(collected.recording.has_value(), 15'000);
    QVERIFY(collected.recording->duration >= 800ms);
    QVERIFY(isAacInMpeg4(collected.recording->audio));
    QVERIFY(VoiceRecorder::isWorthSending(*collected.recording));
    QVERIFY(!QFile::exists(file));
    QCOMPARE(recordingChanged.size(), 2);
}

void TestVoiceRecorder::aStartThatNeverGetsGoingEnds() {
    QTemporaryDir root;
    FakeClock clock;
    QtVoiceRecorder recorder(root.filePath(QStringLiteral("voice")), VoiceRecorder::maximumDuration,
                             clock);
    QSignalSpy recordingChanged(&recorder, &VoiceRecorder::recordingChanged);
    QVERIFY(m_audio.setMicrophoneSuspended(true));
    QVERIFY(recorder.start());
    const QString file = recorder.filePath();

    // Each fresh start waits longer than the one before.
    for (int restarts = 0; restarts < QtVoiceRecorder::restartLimit; ++restarts) {
        clock.advance(QtVoiceRecorder::waitForStart(restarts) - 1ms);
        QCOMPARE(recorder.restarts(), restarts);
        clock.advance(1ms);
        QCOMPARE(recorder.restarts(), restarts + 1);
        QVERIFY(recorder.isRecording());
        QCOMPARE(modeOf(file), mode_t(0600));
    }
    clock.advance(QtVoiceRecorder::waitForStart(QtVoiceRecorder::restartLimit) - 1ms);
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

    // The next recording gets its full set of fresh starts, from the shortest wait.
    QVERIFY(recorder.start());
    QCOMPARE(recorder.restarts(), 0);
    clock.advance(QtVoiceRecorder::waitForStart(0));
    QCOMPARE(recorder.restarts(), 1);
    QVERIFY(recorder.isRecording());
    recorder.cancel();
    QCOMPARE(clock.pendingTimers(), 0);
}

void TestVoiceRecorder::stopBeforeTheCaptureGetsGoingHandsOverNothing() {
    QTemporaryDir root;
    FakeClock clock;
    QtVoiceRecorder recorder(root.filePath(QStringLiteral("voice")), VoiceRecorder::maximumDuration,
                             clock);
    QVERIFY(m_audio.setMicrophoneSuspended(true));
    QVERIFY(recorder.start());
    const QString file = recorder.filePath();

    // A hung capture never says it stopped: the empty recording comes all the same.
    Collected collected;
    recorder.stop(collected.callback());
    QVERIFY(!collected.recording);
    QVERIFY(!recorder.isRecording());
    QVERIFY(!recorder.start()); // still being handed over
    QTRY_VERIFY(collected.recording.has_value());
    QCOMPARE(*collected.recording, VoiceRecorder::Recording{});
    QVERIFY(!QFile::exists(file));
    QCOMPARE(clock.pendingTimers(), 0);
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
