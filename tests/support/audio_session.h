#pragma once

#include "platform/voice_recorder.h"

#include <QProcess>
#include <QTemporaryDir>

namespace nerio {

// A private PulseAudio server with two microphones and one speaker that plays into nothing, so
// the media system finds devices on a machine without sound hardware. The silent microphone is
// listed first and the other is the default, as on a desktop whose sound settings chose a
// microphone other than the first. Start it before anything touches Qt Multimedia: it points
// PULSE_SERVER at itself for this process.
class AudioSession {
public:
    enum class Microphone {
        Silent,  // delivers silence, as a muted microphone does
        Tone,    // a steady tone, as a virtual microphone of a desktop does
        Speaker, // what the speaker plays (its monitor)
    };

    // `microphone` is the default one.
    explicit AudioSession(Microphone microphone = Microphone::Tone);
    ~AudioSession();

    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // Starts the server and waits until it takes connections. False, with error() telling
    // why, when it cannot run.
    bool start();
    const QString& error() const { return m_error; }

    // Makes `microphone` the default one.
    bool setDefaultMicrophone(Microphone microphone);

    // Stops the tone microphone dead: while suspended, a recording stream connects but gets
    // no sound at all.
    bool setMicrophoneSuspended(bool suspended);

    // Stops the speaker dead, as a sound server suspends an output: a playing stream stays
    // open but nothing more of it is played.
    bool setSpeakerSuspended(bool suspended);

    // Ends every recording stream on the server, as when a microphone is unplugged: each
    // recording client hears that its stream failed. False when there was none to end.
    bool endRecordingStreams();

    // Starts `recorder` and waits until it has recorded something. False when it did not
    // start or never got going.
    static bool startRecording(VoiceRecorder& recorder);

private:
    bool pactl(const QStringList& arguments, QByteArray* output = nullptr);
    QList<QByteArray> recordingStreams();
    QString commandSocket() const;

    Microphone m_microphone;
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_error;
};

} // namespace nerio
