#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <span>

namespace nerio {

// Sound from the sound server's default microphone (PulseAudio, or the PulseAudio service of
// PipeWire): mono 32-bit float samples at the rate asked for, the server converting from
// whatever the microphone delivers. Capture runs from construction to destruction.
class PulseMicrophone {
public:
    // Both run on the connection's own thread, and never once the destructor has returned.
    using Samples = std::function<void(std::span<const float> samples)>;
    using Failed = std::function<void(const QString& reason)>;

    // Connects to the server and starts capturing from its default source. Throws
    // PlatformError, with the server's text, when no server answers or no source opens.
    PulseMicrophone(int sampleRate, Samples samples, Failed failed);
    ~PulseMicrophone();

    PulseMicrophone(const PulseMicrophone&) = delete;
    PulseMicrophone& operator=(const PulseMicrophone&) = delete;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace nerio
