#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <chrono>

namespace nerio {

namespace voice_note_limits {
// The longest sound taken from a note, and the highest rate it is played at: a note's sound
// beyond them is cut or brought down.
inline constexpr std::chrono::milliseconds maximumLength = std::chrono::minutes(10);
inline constexpr int maximumRate = 48'000;
// The most samples (AAC frames) a note's tables may count: maximumLength at maximumRate in the
// shortest frames AAC has, 480 sound samples each.
inline constexpr qint64 maximumSamples = maximumLength.count() * maximumRate / 1000 / 480;
// The most edits a note's edit list may hold: one, or two with an empty one in front, is what
// a recorder writes.
inline constexpr int maximumEdits = 8;
} // namespace voice_note_limits

// Whether `bytes` are audio as voice notes are recorded: an MPEG-4 file (ISO base media, as
// ".m4a") of one track, of AAC sound, whose samples all lie in the file itself. Read from the
// file's boxes alone, before any decoder sees the bytes; playlists, other containers, and files
// that refer to data or movies elsewhere are not voice notes. A note's tables (sample sizes,
// chunks, time-to-sample and sample-to-chunk runs, the edit list) are held to what
// voice_note_limits allow and to what the file's own size can hold, so that reading them costs
// little whatever they claim. Takes time in proportion to the size of the file's tables.
bool isVoiceNoteAudio(QByteArrayView bytes);

} // namespace nerio
