#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

namespace nerio {

class VoiceRecorder;

// One conversation screen's voice recording on the platform's recorder: whether it records
// and the whole seconds recorded so far (at most 60). Linux asks for no microphone
// permission: a recorder that cannot start is the refusal, and nothing is recorded. A hold
// ends in a note, long enough or not; a microphone that failed ends it in nothing at all.
class VoiceCapture final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(int seconds READ seconds NOTIFY secondsChanged)

public:
    static constexpr int maximumSeconds = 60;

    explicit VoiceCapture(VoiceRecorder& recorder, QObject* parent = nullptr);
    ~VoiceCapture() override;

    bool recording() const { return m_recording; }
    // Keeps its last value after a recording until the next one starts.
    int seconds() const { return m_seconds; }

    // A hold begins: starts recording. Nothing while a hold is running; a recorder that cannot
    // start records nothing, and the hold still ends through finish().
    void begin();

    // The hold ends: stops the recording, if any. `done` runs once, after this call has
    // returned, with the note's bytes, or with no bytes when the note is too short or too
    // small to send, so that the sender can say why. It never runs when the microphone failed
    // (it did not start, gave no usable sound, or the file could not be made): nothing is
    // sent and nothing told. Nor does it run without a hold, or after this object is gone. A
    // note that ran to the time limit, or whose microphone went away after giving sound, is
    // kept.
    using Finished = std::function<void(QByteArray audio)>;
    void finish(Finished done);

signals:
    void recordingChanged(bool recording);
    void secondsChanged(int seconds);

private:
    void setRecording(bool recording);
    void setSeconds(int seconds);

    VoiceRecorder& m_recorder;
    bool m_held = false; // from begin() to finish()
    bool m_recording = false;
    int m_seconds = 0;
};

} // namespace nerio
