#pragma once

#include "platform/audio_player.h"
#include "platform/clock.h"

#include <QPointer>
#include <QThreadPool>

#include <chrono>

namespace nerio {

// AudioPlayer on the desktop's sound server: each playback decodes the note in memory on the
// player's own thread, one decoding at a time, and plays every sample of it through the default
// output. Stopping a playback, or starting the next one, stops its decoding as well.
//
// A playback never waits on the server for long: the output has startTimeout to open, and the
// note its own length and playTimeout more to be played, else the playback fails, as it does when
// the server turns it down. Its failures are the interface's own texts.
class PulseAudioPlayer final : public AudioPlayer {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds startTimeout{5000};
    static constexpr std::chrono::milliseconds playTimeout{5000};

    // `clock` times the waits on the server.
    explicit PulseAudioPlayer(QObject* parent = nullptr);
    explicit PulseAudioPlayer(Clock& clock, QObject* parent = nullptr);
    // Stops the decoding under way; waits no longer than it takes to see the stop.
    ~PulseAudioPlayer() override;

    void play(QByteArray audio) override;
    void stop() override;
    bool isPlaying() const override { return m_playing; }

private:
    class Playback;

    void setPlaying(bool playing);

    Clock& m_clock;
    // Decodes the notes; gone only after every playback, whose decodings it runs.
    QThreadPool m_decoders;
    QPointer<Playback> m_current;
    bool m_playing = false;
};

} // namespace nerio
