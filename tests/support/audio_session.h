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

    // Starts `recorder` and waits until it has recorded something. Qt 6.4's GStreamer capture
    // now and then starts a pipeline that never receives a buffer; such a start is cancelled
    // and tried again, up to three times. False when no attempt got going.
    static bool startRecording(VoiceRecorder& recorder);

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_error;
};

} // namespace nerio
