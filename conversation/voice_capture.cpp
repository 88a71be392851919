/*
 * Turns a press-and-hold into one voice note by tracking two states apart: whether a hold is
 * running and whether the recorder is. begin() takes the hold before it tries the recorder and
 * finish() gives it back first, so a failed start still pairs with its release. The recorder's
 * signals drive the seconds and clear the recording state once it reports that it no longer
 * records.
 */
#include "voice_capture.h"

#include "platform/voice_recorder.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace nerio {

VoiceCapture::VoiceCapture(VoiceRecorder& recorder, QObject* parent)
    : QObject(parent)
    , m_recorder(recorder) {
    connect(&m_recorder, &VoiceRecorder::elapsedChanged, this, [this](qint64 milliseconds) {
        // Part seconds are dropped: 2,999 ms shows 2, and 61,000 ms is held at 60.
        if (m_recording)
            setSeconds(int(std::clamp<qint64>(milliseconds / 1000, 0, maximumSeconds)));
    });
    // A recorder that failed on its own has nothing left to finish.
    connect(&m_recorder, &VoiceRecorder::recordingChanged, this, [this](bool recording) {
        if (!recording)
            setRecording(false);
    });
}

VoiceCapture::~VoiceCapture() {
    // A recording nobody can finish any more keeps nothing.
    if (m_recording)
        m_recorder.cancel();
}

void VoiceCapture::begin() {
    if (m_held || m_recording)
        return;
    m_held = true;
    if (!m_recorder.start())
        return;
    setSeconds(0);
    setRecording(true);
}

void VoiceCapture::finish(Finished done) {
    if (!std::exchange(m_held, false))
        return;
    // The microphone never started, or failed on its way.
    if (!m_recording)
        return;
    // Cleared before the recorder is told to stop, so times it still reports no longer move the
    // seconds.
    setRecording(false);
    QPointer<VoiceCapture> self(this);
    m_recorder.stop([self, done = std::move(done)](VoiceRecorder::Recording recording) {
        if (!self || VoiceRecorder::isFailed(recording))
            return;
        done(VoiceRecorder::isWorthSending(recording) ? std::move(recording.audio) : QByteArray());
    });
}

void VoiceCapture::setRecording(bool recording) {
    if (m_recording == recording)
        return;
    m_recording = recording;
    emit recordingChanged(recording);
}

void VoiceCapture::setSeconds(int seconds) {
    if (m_seconds == seconds)
        return;
    m_seconds = seconds;
    emit secondsChanged(seconds);
}

} // namespace nerio
