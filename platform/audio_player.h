#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace nerio {

// Plays voice notes, one at a time.
class AudioPlayer : public QObject {
    Q_OBJECT

public:
    // Plays the bytes of a whole voice note (AAC in an MPEG-4 file, see isVoiceNoteAudio())
    // from its start, ending whatever played before. Returns at once; bytes of any other kind,
    // and bytes that cannot be played, end in failed(). The bytes stay in memory and are
    // never written to disk; nothing they name is fetched.
    virtual void play(QByteArray audio) = 0;

    // Ends the current playback, if any. Nothing is reported for it afterwards.
    virtual void stop() = 0;

    // Whether sound is playing now.
    virtual bool isPlaying() const = 0;

signals:
    // The current playback could not be played; `message` says why, in the interface's own
    // text and the person's language.
    void failed(const QString& message);
    // isPlaying() changed.
    void playingChanged(bool playing);

protected:
    using QObject::QObject;
};

} // namespace nerio
