#pragma once

#include "platform/audio_player.h"

#include <QPointer>

namespace nerio {

// AudioPlayer on Qt Multimedia: each playback is a media player of its own that reads the
// bytes from memory.
class QtAudioPlayer final : public AudioPlayer {
    Q_OBJECT

public:
    explicit QtAudioPlayer(QObject* parent = nullptr);
    ~QtAudioPlayer() override;

    void play(QByteArray audio) override;
    void stop() override;
    bool isPlaying() const override { return m_playing; }

private:
    class Playback;

    void setPlaying(bool playing);

    QPointer<Playback> m_current;
    bool m_playing = false;
};

} // namespace nerio
