#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <span>

namespace nerio {

// Sound from the sound server's default microphone (PulseAudio, or the PulseAudio service of
// PipeWire): mono 32-bit float samples at the rate asked for, the server converting from
// whatever the microphone delivers. Capture runs from construction to destruction; the
// connection has a thread of its own, and nothing here waits for the server.
class PulseMicrophone {
public:
    // Both run on the connection's own thread, and never once the destructor has returned.
    using Samples = std::function<void(std::span<const float> samples)>;
    // Runs at most once: the server turned the connection down or went away, or the source
    // did not open or closed. A server that takes the connection and does not answer gives
    // no sound, and no failure for as long as libpulse waits for it.
    using Failed = std::function<void(const QString& reason)>;

    // Starts connecting to the server and, once it answers, capturing from its default
    // source. Throws PlatformError, with the server's text, when no server is to be found.
    PulseMicrophone(int sampleRate, Samples samples, Failed failed);
    ~PulseMicrophone();

    PulseMicrophone(const PulseMicrophone&) = delete;
    PulseMicrophone& operator=(const PulseMicrophone&) = delete;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace nerio
