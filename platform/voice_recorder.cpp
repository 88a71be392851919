/*
 * Sorts recordings by length and size: worth sending, failed, or neither when merely too short or
 * small.
 */
#include "voice_recorder.h"

namespace nerio {

bool VoiceRecorder::isWorthSending(const Recording& recording) {
    return recording.duration >= minimumDuration && recording.audio.size() >= minimumBytes;
}

bool VoiceRecorder::isFailed(const Recording& recording) {
    return recording.duration <= std::chrono::milliseconds(0) || recording.audio.isEmpty();
}

} // namespace nerio
