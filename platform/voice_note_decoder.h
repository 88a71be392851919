#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <chrono>
#include <vector>

namespace nerio {

// The sound of a voice note, ready for a sound server: mono 16-bit samples.
struct VoiceNoteSound {
    std::vector<qint16> samples;
    int sampleRate = 0;

    std::chrono::milliseconds duration() const {
        return std::chrono::milliseconds(sampleRate > 0 ? qint64(samples.size()) * 1000 / sampleRate
                                                        : 0);
    }
};

namespace voice_note_decoding {
inline constexpr int maximumRate = 48'000;
inline constexpr std::chrono::milliseconds maximumLength = std::chrono::minutes(10);
} // namespace voice_note_decoding

// Decodes a whole voice note from memory: bytes that isVoiceNoteAudio() accepted, AAC in an
// MPEG-4 file. Only the MPEG-4 reader sees them, and it reads these bytes alone: it opens no
// other file or address. Several channels are mixed into one; rates beyond what a voice needs
// are brought down to maximumRate. At most `longest` is decoded, so that a note's claims cannot
// fill the memory. Throws PlatformError when the bytes hold no sound that can be decoded. Takes
// a while: not for the GUI thread.
VoiceNoteSound
decodeVoiceNote(QByteArrayView m4a,
                std::chrono::milliseconds longest = voice_note_decoding::maximumLength);

} // namespace nerio
