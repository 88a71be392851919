/*
 * Records the default microphone with Qt Multimedia into an AAC file in a private folder and hands
 * its bytes to the callback given to stop(). start() builds a Pipeline and arms a watchdog, which
 * the first positive duration disarms and a stall answers with a new Pipeline, up to restartLimit
 * times. m_pipelineId tells the current pipeline's signals from those of a dropped one. A
 * recording ends in finishWith() or cancel(), which drop the pipeline, delete the file and return
 * to Idle.
 */
#include "qt_voice_recorder.h"

#include "services/errors.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QFile>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QTimer>
#include <QUrl>

namespace nerio {

using std::chrono::milliseconds;

// The session only points at the input and the recorder. Members are destroyed in reverse order,
// so both go while the session still exists.
struct QtVoiceRecorder::Pipeline {
    QMediaCaptureSession session;
    QAudioInput input;
    QMediaRecorder recorder;

    explicit Pipeline(const QAudioDevice& microphone)
        : input(microphone) {
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        recorder.setMediaFormat(format);
        recorder.setQuality(QMediaRecorder::NormalQuality);
        recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        recorder.setAudioSampleRate(22050);
        recorder.setAudioChannelCount(1);
        // 32000 bits are 4000 bytes a second, so a one-minute note holds about 240 kB of sound.
        recorder.setAudioBitRate(32000);
        session.setRecorder(&recorder);
        session.setAudioInput(&input);
    }
};

QtVoiceRecorder::QtVoiceRecorder(QString folder, milliseconds limit, Clock& clock, QObject* parent)
    : VoiceRecorder(parent)
    , m_folderPath(std::move(folder))
    , m_limit(std::min(limit, maximumDuration))
    , m_clock(clock) {
}

QtVoiceRecorder::~QtVoiceRecorder() {
    m_finished = nullptr;
    dropPipeline();
    removeFile();
}

QString QtVoiceRecorder::filePath() const {
    return m_folder ? m_folder->path() + u'/' + QLatin1String(fileName) : QString();
}

bool QtVoiceRecorder::start() {
    if (m_state != State::Idle)
        return false;
    if (!QMediaFormat(QMediaFormat::Mpeg4Audio)
             .supportedAudioCodecs(QMediaFormat::Encode)
             .contains(QMediaFormat::AudioCodec::AAC))
        return false;
    m_restarts = 0;
    if (!startPipeline())
        return false;
    m_stoppedByItself = false;
    setElapsed(milliseconds(0));
    setState(State::Recording);
    return true;
}

// Starts a capture session into a fresh file, and the wait for it to get going.
bool QtVoiceRecorder::startPipeline() {
    const QAudioDevice microphone = QMediaDevices::defaultAudioInput();
    if (microphone.isNull())
        return false;

    QString path;
    try {
        // Works through the old folder object, so it has to come before emplace() replaces it; on
        // a restart it deletes the stalled attempt's file.
        removeFile();
        m_folder.emplace(m_folderPath);
        path = m_folder->createFile(QLatin1String(fileName));
    } catch (const PlatformError&) {
        return false;
    }

    m_pipeline = std::make_unique<Pipeline>(microphone);
    QMediaRecorder& recorder = m_pipeline->recorder;
    recorder.setOutputLocation(QUrl::fromLocalFile(path));
    // The recorder's signals are handled once they have returned, and only while this
    // recording is the current one.
    const quint64 id = ++m_pipelineId;
    connect(&recorder, &QMediaRecorder::durationChanged, this, [this, id](qint64 duration) {
        if (id == m_pipelineId)
            onDuration(duration);
    });
    // Queued because onStopped() and onError() can destroy the recorder through finishWith(),
    // which must not happen while it is still emitting.
    connect(
        &recorder, &QMediaRecorder::recorderStateChanged, this,
        [this, id](QMediaRecorder::RecorderState state) {
            if (id == m_pipelineId && state == QMediaRecorder::StoppedState)
                onStopped();
        },
        Qt::QueuedConnection);
    connect(
        &recorder, &QMediaRecorder::errorOccurred, this,
        [this, id] {
            if (id == m_pipelineId)
                onError();
        },
        Qt::QueuedConnection);
    recorder.record();
    if (recorder.error() != QMediaRecorder::NoError) {
        // Dropping also raises m_pipelineId, so an errorOccurred already queued by record() does
        // not reach onError() after start() has returned false.
        dropPipeline();
        removeFile();
        return false;
    }
    m_watchdog = m_clock.startTimer(waitForStart(m_restarts), [this] { onStalled(); });
    return true;
}

// The state stays Recording across restarts. m_restarts begins at 0, so a microphone that never
// gets going is tried restartLimit + 1 times before the recording ends empty.
void QtVoiceRecorder::onStalled() {
    m_watchdog.reset();
    if (m_state != State::Recording)
        return;
    dropPipeline();
    if (m_restarts == restartLimit) {
        finishWith({});
        return;
    }
    ++m_restarts;
    if (!startPipeline())
        finishWith({});
}

void QtVoiceRecorder::stop(Finished finished) {
    if (m_state == State::Idle || m_state == State::Stopping) {
        // Nothing to hand over (or the first stop() takes it): answer empty, later.
        QTimer::singleShot(0, this, [finished = std::move(finished)] { finished({}); });
        return;
    }
    m_finished = std::move(finished);
    setState(State::Stopping);
    if (m_watchdog) {
        // Nothing recorded yet, and a capture that has not got going may never say it stopped.
        dropPipeline();
        // The id is read after dropPipeline() has raised it. A cancel() before this runs finds no
        // pipeline and leaves the id alone, so the state is checked too.
        QTimer::singleShot(0, this, [this, id = m_pipelineId] {
            if (id == m_pipelineId && m_state == State::Stopping)
                finishWith({});
        });
    } else if (m_stoppedByItself ||
               m_pipeline->recorder.recorderState() == QMediaRecorder::StoppedState) {
        QTimer::singleShot(0, this, &QtVoiceRecorder::onStopped);
    } else {
        m_pipeline->recorder.stop(); // the file is complete once the recorder says it stopped
    }
}

void QtVoiceRecorder::cancel() {
    dropPipeline();
    m_finished = nullptr;
    removeFile();
    setState(State::Idle);
}

void QtVoiceRecorder::onDuration(qint64 duration) {
    if (m_state != State::Recording)
        return;
    if (duration > 0)
        m_watchdog.reset(); // it got going
    // With a limit of 60000 ms, a report of 60120 shows 60000 and stops the recorder; the flag
    // keeps later reports from stopping it again. The state stays Recording until stop() collects
    // the file.
    setElapsed(std::min(milliseconds(duration), m_limit));
    if (milliseconds(duration) >= m_limit && !m_stoppedByItself) {
        m_stoppedByItself = true;
        m_pipeline->recorder.stop();
    }
}

void QtVoiceRecorder::onStopped() {
    if (m_state != State::Stopping)
        return; // stopped by itself at the limit: the file waits for stop()
    Recording recording;
    recording.duration = m_elapsed;
    QFile file(filePath());
    if (file.open(QIODevice::ReadOnly))
        recording.audio = file.readAll();
    finishWith(std::move(recording));
}

void QtVoiceRecorder::onError() {
    // A failed recording keeps nothing; a stop() waiting for it gets an empty recording.
    finishWith({});
}

// Takes the callback out first and calls it last, when the state is Idle again, so it may call
// start() for a new recording.
void QtVoiceRecorder::finishWith(Recording recording) {
    Finished finished = std::exchange(m_finished, nullptr);
    dropPipeline();
    removeFile();
    setState(State::Idle);
    if (finished)
        finished(std::move(recording));
}

void QtVoiceRecorder::dropPipeline() {
    m_watchdog.reset();
    if (!m_pipeline)
        return;
    // Disconnecting stops new signals; the raised id makes handlers that are already queued do
    // nothing.
    ++m_pipelineId;
    m_pipeline->recorder.disconnect(this);
    // Should the media system have chosen another name than the one it was given, that file
    // goes too.
    const QString written = m_pipeline->recorder.actualLocation().toLocalFile();
    m_pipeline.reset();
    // Only a file directly inside the private folder is deleted, so a location elsewhere is left
    // alone.
    if (!written.isEmpty() && written != filePath() && m_folder &&
        QFileInfo(written).absolutePath() == QFileInfo(m_folder->path()).absoluteFilePath())
        QFile::remove(written);
}

void QtVoiceRecorder::removeFile() {
    if (m_folder)
        m_folder->removeFile(QLatin1String(fileName));
}

void QtVoiceRecorder::setElapsed(milliseconds elapsed) {
    if (m_elapsed == elapsed)
        return;
    m_elapsed = elapsed;
    emit elapsedChanged(elapsed.count());
}

void QtVoiceRecorder::setState(State state) {
    const bool wasRecording = isRecording();
    // Set before the signal, so that listeners already see the new state.
    m_state = state;
    if (wasRecording != isRecording())
        emit recordingChanged(isRecording());
}

} // namespace nerio
