#include "qt_audio_player.h"

#include "voice_note_audio.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaPlayer>

namespace nerio {

namespace {

QString cannotPlay() {
    return QStringLiteral("This voice message cannot be played");
}

} // namespace

// One playback: the bytes, the output and the player that reads them. The player is
// destroyed first, while the bytes it reads still exist.
class QtAudioPlayer::Playback final : public QObject {
public:
    Playback(QByteArray audio, QObject* parent)
        : QObject(parent) {
        m_buffer.setData(std::move(audio));
        m_buffer.open(QIODevice::ReadOnly);
        m_player.setAudioOutput(&m_output);
    }

    QMediaPlayer& player() { return m_player; }

    void start() {
        // The name only hints at the container; the content decides.
        m_player.setSourceDevice(&m_buffer, QUrl(QStringLiteral("voice-note.m4a")));
        m_player.play();
    }

private:
    QBuffer m_buffer;
    QAudioOutput m_output;
    QMediaPlayer m_player{this};
};

QtAudioPlayer::QtAudioPlayer(QObject* parent)
    : AudioPlayer(parent) {
}

QtAudioPlayer::~QtAudioPlayer() {
    delete m_current;
}

void QtAudioPlayer::play(QByteArray audio) {
    stop();
    // The media system would follow whatever the bytes lead it to (a playlist's addresses,
    // another movie's): it sees only files of the kind voice notes are recorded in.
    if (!isVoiceNoteAudio(audio)) {
        emit failed(cannotPlay());
        return;
    }
    auto* playback = new Playback(std::move(audio), this);
    m_current = playback;
    QMediaPlayer& player = playback->player();
    connect(&player, &QMediaPlayer::playbackStateChanged, this,
            [this, playback](QMediaPlayer::PlaybackState state) {
                if (playback == m_current)
                    setPlaying(state == QMediaPlayer::PlayingState);
            });
    connect(&player, &QMediaPlayer::errorOccurred, this,
            [this, playback](QMediaPlayer::Error, const QString& text) {
                if (playback != m_current)
                    return;
                stop();
                emit failed(text.isEmpty() ? cannotPlay() : text);
            });
    playback->start();
}

void QtAudioPlayer::stop() {
    if (Playback* playback = m_current) {
        m_current = nullptr;
        playback->player().disconnect(this);
        playback->player().stop();
        // Its signals may be on the call stack right now.
        playback->deleteLater();
    }
    setPlaying(false);
}

void QtAudioPlayer::setPlaying(bool playing) {
    if (m_playing == playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

} // namespace nerio
