#pragma once

#include "platform/voice_note_audio.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <chrono>
#include <stop_token>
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

// A decoding that was stopped before it ended.
class VoiceNoteDecodingStopped : public std::exception {
public:
    const char* what() const noexcept override { return "voice note decoding stopped"; }
};

// Decodes a whole voice note from memory: AAC in an MPEG-4 file. Bytes that isVoiceNoteAudio()
// does not accept are refused before any decoder sees them. Only the MPEG-4 reader sees them,
// and it reads these bytes alone: it opens no other file or address. Several channels are
// mixed into one; rates beyond what a voice needs are brought down to maximumRate. At most
// `longest` is decoded, so that a note's claims cannot fill the memory. Throws PlatformError
// when the bytes hold no sound that can be decoded.
//
// Takes a while: not for the GUI thread. A stop requested on `stop`, from any thread, ends it
// within a packet or a read of the file, with VoiceNoteDecodingStopped.
VoiceNoteSound
decodeVoiceNote(QByteArrayView m4a, std::stop_token stop = {},
                std::chrono::milliseconds longest = voice_note_limits::maximumLength);

} // namespace nerio
