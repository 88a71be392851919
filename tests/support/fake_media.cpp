/*
 * Stands in for file dialogs, playback and voice recording by storing the requests and leaving
 * their outcome to the test. Dialog answers queue up until choose() or cancel() takes the oldest.
 * The player and the recorder change state through setters that signal real changes only, and a
 * stopped recording is delivered from the event loop or, while stops are held, by completeStop().
 */
#include "fake_media.h"

#include <QTimer>

namespace nerio {

void FakeFileDialogs::chooseFileToOpen(Filter filter, Answer answer) {
    m_requests.append({Request::Kind::Open, filter, {}});
    m_pending.append(std::move(answer));
}

void FakeFileDialogs::chooseFileToSave(const QString& proposedName, Answer answer) {
    m_requests.append({Request::Kind::Save, Filter::AnyFile, proposedName});
    m_pending.append(std::move(answer));
}

bool FakeFileDialogs::choose(const QString& path) {
    return answer(path);
}

bool FakeFileDialogs::cancel() {
    return answer(std::nullopt);
}

bool FakeFileDialogs::answer(std::optional<QString> path) {
    if (m_pending.isEmpty())
        return false;
    // Leaves the queue before it is called, so pending() no longer counts it and the answer may
    // ask for another dialog.
    const Answer answer = m_pending.takeFirst();
    answer(std::move(path));
    return true;
}

void FakeAudioPlayer::play(QByteArray audio) {
    m_played.append(std::move(audio));
    setPlaying(true);
}

void FakeAudioPlayer::stop() {
    ++m_stopCalls;
    setPlaying(false);
}

void FakeAudioPlayer::finish() {
    setPlaying(false);
}

void FakeAudioPlayer::fail(const QString& message) {
    // Playback ends before the failure is announced, so a slot on failed() sees isPlaying() as
    // false.
    setPlaying(false);
    emit failed(message);
}

void FakeAudioPlayer::setPlaying(bool playing) {
    if (m_playing == playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

bool FakeVoiceRecorder::start() {
    ++m_startCalls;
    if (m_recording || !m_canStart)
        return false;
    // Reset before the recording state changes, so a slot on recordingChanged() reads zero and not
    // the previous recording's time.
    setElapsed(std::chrono::milliseconds(0));
    setRecordingState(true);
    return true;
}

void FakeVoiceRecorder::stop(Finished finished) {
    ++m_stopCalls;
    // Remembered first, because setRecordingState(false) clears the flag.
    const bool hadRecording = m_recording;
    setRecordingState(false);
    if (!hadRecording) {
        // A stop without a recording still answers, with a default Recording, and does so even
        // while stops are held. With `this` as context, the call is dropped if the recorder is
        // destroyed first.
        QTimer::singleShot(0, this, [finished = std::move(finished)] { finished({}); });
        return;
    }
    if (m_holdStops) {
        m_heldStops.append(std::move(finished));
        return;
    }
    // Copies m_next now, so a setRecording() after this stop() does not alter the result; a held
    // stop reads m_next only in completeStop().
    QTimer::singleShot(
        0, this, [finished = std::move(finished), recording = m_next] { finished(recording); });
}

bool FakeVoiceRecorder::completeStop() {
    if (m_heldStops.isEmpty())
        return false;
    m_heldStops.takeFirst()(m_next);
    return true;
}

void FakeVoiceRecorder::cancel() {
    ++m_cancelCalls;
    // Held callbacks are dropped uncalled; those already queued on the event loop still run.
    m_heldStops.clear();
    setRecordingState(false);
}

void FakeVoiceRecorder::setElapsed(std::chrono::milliseconds elapsed) {
    if (m_elapsed == elapsed)
        return;
    m_elapsed = elapsed;
    emit elapsedChanged(elapsed.count());
}

void FakeVoiceRecorder::setRecordingState(bool recording) {
    if (m_recording == recording)
        return;
    m_recording = recording;
    emit recordingChanged(recording);
}

} // namespace nerio
