#include "voice_recorder.h"

namespace nerio {

bool VoiceRecorder::isWorthSending(const Recording& recording) {
    return recording.duration >= minimumDuration && recording.audio.size() >= minimumBytes;
}

} // namespace nerio
