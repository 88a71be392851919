#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <span>

namespace nerio {

// Writes mono sound into a voice note file as peers expect it: AAC at 22,050 Hz and 32 kbit/s
// in an MPEG-4 audio (.m4a) file. The sound is encoded as it is written, so that the file
// grows with the recording and finishing it is quick.
class VoiceNoteEncoder {
public:
    static constexpr int sampleRate = 22050;
    static constexpr int channels = 1;
    static constexpr int bitRate = 32000;

    // Starts the file at `path`, replacing what it holds. Throws PlatformError when no AAC
    // encoder is at hand or the file cannot be written.
    explicit VoiceNoteEncoder(const QString& path);
    // An unfinished file is left as it is, unplayable.
    ~VoiceNoteEncoder();

    VoiceNoteEncoder(const VoiceNoteEncoder&) = delete;
    VoiceNoteEncoder& operator=(const VoiceNoteEncoder&) = delete;

    // Adds samples (32-bit floats from -1 to 1). Throws PlatformError when the file cannot be
    // written, and std::logic_error once the file is finished.
    void write(std::span<const float> samples);

    // Encodes what is left and completes the file. Throws PlatformError when it cannot be
    // written. A second call does nothing.
    void finish();

    // How much sound has been written.
    qint64 samples() const { return m_samples; }
    std::chrono::milliseconds duration() const {
        return std::chrono::milliseconds(m_samples * 1000 / sampleRate);
    }

private:
    struct Codec;
    void encodeFrame(bool last);

    std::unique_ptr<Codec> m_codec;
    qint64 m_samples = 0;
    int m_framed = 0; // samples waiting in the frame being filled
    bool m_finished = false;
};

} // namespace nerio
