#pragma once

#include <QByteArrayView>

namespace nerio {

// Whether `bytes` are audio as voice notes are recorded: an MPEG-4 file (ISO base media, as
// ".m4a") whose every track is AAC sound and whose samples all lie in the file itself. Read
// from the file's boxes alone, before any decoder sees the bytes; playlists, other containers,
// and files that refer to data or movies elsewhere are not voice notes.
bool isVoiceNoteAudio(QByteArrayView bytes);

} // namespace nerio
