#include "store.h"

namespace nerio {

void Store::voicePlaybackFailed(const QString& message) {
    if (m_playbackEpoch == m_generation)
        setError(message);
}

} // namespace nerio
