#pragma once

#include "platform/audio_player.h"

#include <QPointer>

namespace nerio {

// AudioPlayer on the desktop's sound server: each playback decodes the note in memory, away
// from the GUI thread, and plays every sample of it through the default output.
class PulseAudioPlayer final : public AudioPlayer {
    Q_OBJECT

public:
    explicit PulseAudioPlayer(QObject* parent = nullptr);
    ~PulseAudioPlayer() override;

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
