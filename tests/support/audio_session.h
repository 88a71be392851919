#pragma once

#include "platform/voice_recorder.h"

#include <QProcess>
#include <QTemporaryDir>

namespace nerio {

// A private PulseAudio server with one microphone and one speaker that plays into nothing, so
// the media system finds devices on a machine without sound hardware. Start it before anything
// touches Qt Multimedia: it points PULSE_SERVER at itself for this process.
class AudioSession {
public:
    enum class Microphone {
        Silent, // delivers silence
        Tone,   // a steady tone, as a virtual microphone of a desktop does
    };

    explicit AudioSession(Microphone microphone = Microphone::Silent);
    ~AudioSession();

    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // Starts the server and waits until it takes connections. False, with error() telling
    // why, when it cannot run.
    bool start();
    const QString& error() const { return m_error; }

    // Silences the microphone as a stalled capture sees it: while suspended, a recording
    // stream connects but gets no sound, so the recorded length stays at zero.
    bool setMicrophoneSuspended(bool suspended);

    // Starts `recorder` and waits until it has recorded something. Half a minute allows for
    // the recorder starting afresh underneath a capture that hangs. False when it did not
    // start or never got going.
    static bool startRecording(VoiceRecorder& recorder);

private:
    bool pactl(const QStringList& arguments);

    Microphone m_microphone;
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_error;
};

} // namespace nerio
