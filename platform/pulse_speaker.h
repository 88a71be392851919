#pragma once

#include "platform/voice_note_decoder.h"

#include <QString>

#include <functional>
#include <memory>

namespace nerio {

// Plays a sound once, from its first sample to its last, through the sound server's default
// output (PulseAudio, or the PulseAudio service of PipeWire). Playback runs from construction
// until the sound has been played or the speaker is destroyed, which silences it at once. The
// connection has a thread of its own, and nothing here waits for the server.
class PulseSpeaker {
public:
    // Each runs at most once, on the connection's own thread, and never once the destructor
    // has returned. `opened`: the output is open and takes the sound. `played`: the server
    // has played the last sample. `failed`: the server turned the connection down or went
    // away, or the output did not open or closed.
    struct Events {
        std::function<void()> opened;
        std::function<void()> played;
        std::function<void(const QString& reason)> failed;
    };

    // Starts connecting to the server and, once it answers, playing. Throws PlatformError, with
    // the server's text, when no server is to be found.
    PulseSpeaker(VoiceNoteSound sound, Events events);
    ~PulseSpeaker();

    PulseSpeaker(const PulseSpeaker&) = delete;
    PulseSpeaker& operator=(const PulseSpeaker&) = delete;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace nerio
