#pragma once

#include "platform/voice_recorder.h"

#include <QProcess>
#include <QTemporaryDir>

namespace nerio {

// A private PulseAudio server with one silent microphone and one speaker that plays into
// nothing, so the media system finds devices on a machine without sound hardware. Start it
// before anything touches Qt Multimedia: it points PULSE_SERVER at itself for this process.
class AudioSession {
public:
    AudioSession();
    ~AudioSession();

    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // Starts the server and waits until it takes connections. False, with error() telling
    // why, when it cannot run.
    bool start();
    const QString& error() const { return m_error; }

    // Starts `recorder` and waits until it has recorded something. About one start in ten of
    // Qt 6.4's GStreamer capture hangs for good: the sound server delivers, the source element
    // pushes, yet nothing reaches the encoder and the recorded length stays at zero, with no
    // error. Such a start is cancelled and tried again, up to `attempts` times, so that a
    // hang fails a test about once in a million starts rather than once in a thousand. False
    // when no attempt got going.
    static constexpr int attempts = 6;
    static bool startRecording(VoiceRecorder& recorder);

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_error;
};

} // namespace nerio
