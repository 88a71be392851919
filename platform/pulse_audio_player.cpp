#include "pulse_audio_player.h"

#include "platform/pulse_speaker.h"
#include "platform/voice_note_decoder.h"
#include "services/errors.h"
#include "services/localization.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>
#include <stop_token>

namespace nerio {

namespace {

QString cannotPlay() {
    return localized(u"This voice message cannot be played");
}

// The server turned the playback down or went away (libpulse's own words are English only).
QString outputUnavailable() {
    return localized(u"The sound output is not available");
}

QString outputSilent() {
    return localized(u"The sound output did not respond");
}

// The note's sound; none when it cannot be decoded or its decoding was stopped.
std::optional<VoiceNoteSound> decoded(std::stop_token stop, const QByteArray& audio) {
    try {
        return decodeVoiceNote(audio, std::move(stop));
    } catch (const PlatformError&) {
        return std::nullopt;
    } catch (const VoiceNoteDecodingStopped&) {
        return std::nullopt;
    }
}

} // namespace

// One playback: the note decoded on the player's thread, then played by a speaker of its own,
// each wait on the server bounded on the clock.
class PulseAudioPlayer::Playback final : public QObject {
    Q_OBJECT

public:
    Playback(QByteArray audio, QThreadPool& decoders, Clock& clock, QObject* parent)
        : QObject(parent)
        , m_clock(clock) {
        connect(&m_decoding, &QFutureWatcher<std::optional<VoiceNoteSound>>::finished, this,
                &Playback::onDecoded);
        m_decoding.setFuture(
            QtConcurrent::run(&decoders, decoded, m_stop.get_token(), std::move(audio)));
    }

    ~Playback() override { halt(); }

    // Stops the decoding and silences the speaker at once; nothing is reported afterwards.
    void halt() {
        m_stop.request_stop();
        m_decoding.disconnect(this);
        m_deadline.reset();
        m_speaker.reset();
    }

signals:
    void started();
    void played();
    void failed(const QString& message);

private:
    void onDecoded() {
        std::optional<VoiceNoteSound> sound = m_decoding.future().takeResult();
        if (!sound) {
            emit failed(cannotPlay());
            return;
        }
        const std::chrono::milliseconds length = sound->duration();
        // The speaker's thread hands its news over to this one; the speaker goes before this
        // object does, and this object's end discards every call still on its way.
        const auto later = [this](auto call) {
            QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        };
        try {
            m_speaker = std::make_unique<PulseSpeaker>(
                std::move(*sound),
                PulseSpeaker::Events{
                    [later, this, length] { later([this, length] { onOpened(length); }); },
                    [later, this] { later([this] { onPlayed(); }); },
                    [later, this](const QString&) { later([this] { fail(outputUnavailable()); }); },
                });
        } catch (const PlatformError&) {
            emit failed(outputUnavailable());
            return;
        }
        m_deadline = m_clock.startTimer(startTimeout, [this] { fail(outputSilent()); });
    }

    void onOpened(std::chrono::milliseconds length) {
        // The server takes the sound as fast as it plays it: by the note's end and a little
        // more for its buffer, the last sample has been played.
        m_deadline = m_clock.startTimer(length + playTimeout, [this] { fail(outputSilent()); });
        emit started();
    }

    void onPlayed() {
        m_deadline.reset();
        emit played();
    }

    void fail(const QString& message) {
        halt();
        emit failed(message);
    }

    Clock& m_clock;
    std::stop_source m_stop;
    QFutureWatcher<std::optional<VoiceNoteSound>> m_decoding;
    std::unique_ptr<PulseSpeaker> m_speaker;
    std::unique_ptr<Clock::Timer> m_deadline;
};

PulseAudioPlayer::PulseAudioPlayer(QObject* parent)
    : PulseAudioPlayer(Clock::system(), parent) {
}

PulseAudioPlayer::PulseAudioPlayer(Clock& clock, QObject* parent)
    : AudioPlayer(parent)
    , m_clock(clock) {
    m_decoders.setMaxThreadCount(1);
}

PulseAudioPlayer::~PulseAudioPlayer() {
    // The current playback and those stopped a moment ago, whose decodings are still seeing
    // the stop: each stops its decoding before the decoders' pool waits for them.
    qDeleteAll(findChildren<Playback*>(Qt::FindDirectChildrenOnly));
}

void PulseAudioPlayer::play(QByteArray audio) {
    stop();
    // The decoding refuses what is not a voice note, away from this thread.
    auto* playback = new Playback(std::move(audio), m_decoders, m_clock, this);
    m_current = playback;
    connect(playback, &Playback::started, this, [this] { setPlaying(true); });
    connect(playback, &Playback::played, this, &PulseAudioPlayer::stop);
    connect(playback, &Playback::failed, this, [this](const QString& message) {
        stop();
        emit failed(message);
    });
}

void PulseAudioPlayer::stop() {
    if (Playback* playback = m_current) {
        m_current = nullptr;
        playback->disconnect(this);
        playback->halt();
        // Its signals may be on the call stack right now.
        playback->deleteLater();
    }
    setPlaying(false);
}

void PulseAudioPlayer::setPlaying(bool playing) {
    if (m_playing == playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

} // namespace nerio

#include "pulse_audio_player.moc"
